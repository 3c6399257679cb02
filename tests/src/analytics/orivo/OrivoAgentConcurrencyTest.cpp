#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/PropertyList.h"
#include "support/OrivoAgentFixture.h"
#include "sys/HostTime.h"
#include "testsupport/ScopedEnvironment.h"

namespace {

class OrivoAgentConcurrency : public oriotest::OrivoAgentFixture {};

using Step = OrivoAgentInternal::JobFileStep;

// Holds the client's first read or write of the job file at its hook until
// released; later steps pass. What the hook uses is shared with it, since
// the client's thread may still leave the hook after this is gone.
class HeldFileStep {
 public:
  explicit HeldFileStep(Step held) {
    OrivoAgent::sharedInternal().setJobFileHookForTesting([state = state_, held](Step step) {
      if (step != held) return;
      std::unique_lock lock(state->mutex);
      state->reached = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  ~HeldFileStep() {
    release();
    OrivoAgent::sharedInternal().setJobFileHookForTesting({});
  }
  // The bound only guards against a hang.
  bool waitUntilReached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->reached; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;   // guarded by mutex
    bool released = false;  // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `work` on this thread while `held` holds the file; answers false when
// the work could not finish until a guard let the file go (it waited for
// the file work). The guard's bound tells a wait from a pace, no more.
bool finishesWhileHeld(HeldFileStep& held, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool waited = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) {
      waited = true;
      held.release();
    }
  });
  work();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  guard.join();
  return !waited;
}

// A job file of an earlier run as full as users' files grow: 19,000 events
// tagged s0, s1, ...
constexpr int kStoredEvents = 19000;

void writeFullJobFile(const std::string& path) {
  // Older than anything the test records: the file keeps the newest.
  const double first = plat::calendarTimeSeconds() - kStoredEvents - 86400;
  plat::Value::Array events;
  events.reserve(kStoredEvents);
  for (int i = 0; i < kStoredEvents; ++i) {
    events.push_back(plat::Value::Dictionary{{"acc", 1},
                                             {"date", "2026-12-14"},
                                             {"label", "L" + std::to_string(i)},
                                             {"session_id", "E54CBC42526262C6B9279495A51CA265"},
                                             {"tag", "s" + std::to_string(i)},
                                             {"time", "21:00:00"},
                                             {"ts", first + i}});
  }
  ASSERT_TRUE(plat::writePropertyList(path, plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", events}}}}));
}

// While the job file is being read (a launch mark) or written (a terminate
// mark's save), the main thread's calls into the client still return, and
// what it records meanwhile reaches the file beside every stored record,
// each once.
TEST_F(OrivoAgentConcurrency, TheJobFileHeldAtItsReadOrWriteHoldsNoCallOfTheMainThread) {
  // Nothing goes out: the records stay, and no upload of them all runs.
  testsupport::ScopedEnvironment machine{"ZELVO_MACHINE", std::string("arm64")};
  ORANUtil::setIPv4InterfaceNamesSource([] { return std::vector<std::string>{}; });
  const std::string full = dir_ / "full.plist";
  writeFullJobFile(full);
  const Step steps[] = {Step::Read, Step::Write};
  for (const Step step : steps) {
    SCOPED_TRACE(step == Step::Read ? "read held" : "write held");
    std::filesystem::copy_file(full, OrivoAgentInternal::jobFilePath(), std::filesystem::copy_options::overwrite_existing);
    OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
    if (step == Step::Write) {
      // The file read and merged; read at a start, it stays as it is.
      auto writes = std::make_shared<std::atomic<int>>(0);
      OrivoAgent::sharedInternal().setJobFileHookForTesting([writes](Step seen) { *writes += seen == Step::Write; });
      launch();
      OrivoAgent::sharedInternal().setJobFileHookForTesting({});
      EXPECT_EQ(*writes, 0);
      OrivoAgent::event("before");
    }
    {
      HeldFileStep held(step);
      std::string session;
      const bool free = finishesWhileHeld(held, [&] {
        if (step == Step::Read) {
          OrivoAgent::startSession();  // its launch mark reads the file
        } else {
          OrivoAgent::stopSession();  // its save writes the file
        }
        ASSERT_TRUE(held.waitUntilReached());
        session = OrivoAgent::sessionIDString();
        OrivoAgent::event("first");
        if (step == Step::Read) {
          OrivoAgent::stopSession();
        } else {
          OrivoAgent::startSession();
        }
        OrivoAgent::event("after");
      });
      EXPECT_TRUE(free) << "the main thread waited for the job file";
      EXPECT_EQ(session.size(), 32u);
    }
    drain();
    terminate();

    const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    std::map<std::string, int> seen;
    for (const std::string& tag : eventTags(file)) ++seen[tag];
    std::vector<std::string> mine = {"first", "after"};
    if (step == Step::Write) mine.push_back("before");
    for (const std::string& tag : mine) EXPECT_EQ(seen[tag], 1) << tag;
    // The file keeps the newest records within its bound: the stored ones
    // that stay are the newest, each once, and nothing else came in.
    size_t kept = 0;
    int oldestKept = kStoredEvents;
    for (int i = 0; i < kStoredEvents; ++i) {
      const auto found = seen.find("s" + std::to_string(i));
      if (found == seen.end()) continue;
      ASSERT_EQ(found->second, 1) << i;
      ++kept;
      oldestKept = std::min(oldestKept, i);
    }
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(kept, size_t(kStoredEvents - oldestKept)) << "the stored records kept are the newest";
    EXPECT_EQ(seen.size(), kept + mine.size());
    EXPECT_EQ(file["body"]["launch"].size(), step == Step::Read ? 1u : 2u);
    EXPECT_EQ(file["body"]["terminate"].size(), 2u);
    OrivoAgent::resetForTesting();
  }
}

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
