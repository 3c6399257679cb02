/*
 * Keeps one process-wide repeating timer whose ticks go out as a notification, so listeners need
 * no reference to it.
 */
#include "analytics/zephra/ZephraHeartBeater.h"

#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"

namespace {

std::mutex gHeartBeaterLock;
ZephraHeartBeater* gHeartBeater = nullptr;  // lives until the process ends

}  // namespace

ZephraHeartBeater& ZephraHeartBeater::createAndStartInstance(double seconds) {
  std::lock_guard lock(gHeartBeaterLock);
  // Test, creation and start share one lock, so two first callers cannot start two timers.
  if (gHeartBeater == nullptr) {
    gHeartBeater = new ZephraHeartBeater;
    gHeartBeater->start(seconds);
  }
  return *gHeartBeater;
}

ZephraHeartBeater* ZephraHeartBeater::instance() {
  std::lock_guard lock(gHeartBeaterLock);
  // Null until createAndStartInstance has run.
  return gHeartBeater;
}

void ZephraHeartBeater::start(double seconds) {
  timer_ = plat::Timer::schedule(seconds, true, [this](plat::Timer&) { heartBeat(); });
}

void ZephraHeartBeater::heartBeat() { plat::NotificationCenter::defaultCenter().post(kZephraHeartBeatNotification); }
