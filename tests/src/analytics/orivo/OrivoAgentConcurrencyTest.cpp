#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/PropertyList.h"
#include "support/OrivoAgentFixture.h"

namespace {

class OrivoAgentConcurrency : public oriotest::OrivoAgentFixture {};

// Events come from another thread while active periods end and begin, so
// that saves, loads and uploads run beside them; every event must reach
// the server or still be held (in memory or in the job file).
TEST_F(OrivoAgentConcurrency, EventsFromAnotherThreadAreNeverLost) {
  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  launch();
  constexpr int kEvents = 400;
  std::atomic<bool> go{false};
  std::thread logger([&] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    for (int i = 0; i < kEvents; ++i) OrivoAgent::event("e" + std::to_string(i));
  });
  go.store(true, std::memory_order_release);
  for (int round = 0; round < 15; ++round) {
    OrivoAgent::stopSession();
    OrivoAgent::startSession();
  }
  logger.join();
  drain();

  std::set<std::string> seen;
  for (const auto& upload : uploads()) {
    for (const std::string& tag : eventTags(uploadedJSON(upload))) seen.insert(tag);
  }
  for (const ORANRecord& event : OrivoAgent::sharedInternal().instanceData().events) {
    seen.insert(event.attributes["tag"].stringValue());
  }
  for (const std::string& tag : eventTags(plat::readPropertyList(OrivoAgentInternal::jobFilePath()))) seen.insert(tag);
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen.count("e" + std::to_string(i)), 1u) << i;
}

}  // namespace
