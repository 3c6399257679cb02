// Filter ports added to and removed from the audio-unit wrapper while a
// second thread runs the app's device cycles: each removed port is freed
// the moment removeFilterPort returns, through both ways a port leaves (the
// mixer keeps others to mix, or the mixer goes).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interapp/LBLinkbusAudioUnitWrapper.h"
#include "interapp/LBMixerBuffer.h"
#include "support/LBAudioUnitTestSupport.h"

namespace {

TEST(LBLinkbusAudioUnitWrapperConcurrencyTest, RemovedFiltersMayBeFreedAtOnceWhileTheUnitRenders) {
  lbtest::Link link{false};
  lbtest::WrapperPorts ports{link};
  lbtest::ToneApp app;
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app.unit(), nullptr, nullptr);
  lbtest::PlayingFilter steady(link.b.get(), ports.hub(), "Steady", 1000);
  steady.feed(1 << 16);
  ASSERT_TRUE(wrapper.addFilterPort(steady.port()));

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::thread audio([&] {
    const std::vector<std::vector<float>> microphone{std::vector<float>(256, 0.5f)};
    std::vector<std::vector<float>> out;
    while (!stop.load()) {
      app.device().renderCycle(256, microphone, &out);
      cycles.fetch_add(1);
    }
  });
  // Until the render thread has run two more cycles with what is there now.
  const auto rendered = [&] {
    const uint64_t from = cycles.load();
    return lbtest::until([&] { return cycles.load() >= from + 2; }, [] { std::this_thread::yield(); });
  };

  for (int round = 0; round < 12; ++round) {
    auto first = std::make_unique<lbtest::PlayingFilter>(link.b.get(), ports.hub(), "A" + std::to_string(round), 2000);
    auto second = std::make_unique<lbtest::PlayingFilter>(link.b.get(), ports.hub(), "B" + std::to_string(round), 3000);
    first->feed(4096);
    second->feed(4096);
    ASSERT_TRUE(wrapper.addFilterPort(first->port()));
    ASSERT_TRUE(wrapper.addFilterPort(second->port()));
    ASSERT_NE(wrapper.filterPortsMixer(), nullptr);
    ASSERT_TRUE(rendered());
    // Three to two: the mixer stays and lets the port go.
    wrapper.removeFilterPort(first->port());
    first.reset();
    ASSERT_TRUE(rendered());
    // Two to one: the mixer goes too.
    wrapper.removeFilterPort(second->port());
    EXPECT_EQ(wrapper.filterPortsMixer(), nullptr);
    second.reset();
    ASSERT_TRUE(rendered());
  }
  stop = true;
  audio.join();
}

}  // namespace
