#pragma once
// A repeating timer that posts "ZephraHeartBeatNotification" (no object) on
// every tick, on the run loop of the thread that made it (the main thread).
// One per process, from the client's start to the end of the process.

#include <memory>
#include <mutex>

namespace plat {
class Timer;
}

inline constexpr const char* kZephraHeartBeatNotification = "ZephraHeartBeatNotification";

class ZephraHeartBeater {
 public:
  // Makes and starts the one heart-beater when there is none; a later call
  // returns it unchanged and ignores its interval.
  static ZephraHeartBeater& createAndStartInstance(double seconds);
  static ZephraHeartBeater* instance();

  void start(double seconds);
  void heartBeat();

 private:
  std::shared_ptr<plat::Timer> timer_;
};
