#include <gtest/gtest.h>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGDeviceWatch.h"
#include "support/ControllerSupport.h"

namespace {

using test::ControllerTest;
using Verdict = AGDeviceWatch::Verdict;

// The manual back end's device cannot be asked: its silence alone is the
// verdict, after 2 s of silence that the watch saw itself. Looks further
// apart than half a second (the process was stopped or starved) begin the
// count anew.
TEST_F(ControllerTest, TheDeviceWatchCountsOnlyTheSilenceItSaw) {
  const struct {
    const char* name;
    double gap;      // seconds between the last look with a cycle and the next
    double lostAt;   // seconds after that last look
  } cases[] = {
      {"looked at all along", 0.05, 2.05},
      {"a gap of 3 s", 3.0, 5.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AGAudioController& controller = this->controller();
    plat::Error error;
    ASSERT_TRUE(controller.start(&error));
    AGDeviceWatch watch(controller);
    const double start = 1000;
    ASSERT_EQ(watch.look(start - 0.05), Verdict::Runs);
    renderCycle();
    ASSERT_EQ(watch.look(start), Verdict::Runs);
    double now = start + c.gap;
    Verdict verdict = watch.look(now);
    while (verdict == Verdict::Runs && now - start < 20) verdict = watch.look(now += 0.05);
    EXPECT_EQ(verdict, Verdict::Lost);
    EXPECT_NEAR(now - start, c.lostAt, 0.051);  // a look either way
    controller.stop();
    EXPECT_EQ(watch.look(now + 0.05), Verdict::Paused);
  }
}

}  // namespace
