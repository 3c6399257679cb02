#include "analytics/zephra/ZephraHeartBeater.h"

#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"

namespace {

std::mutex gLock;
ZephraHeartBeater* gInstance = nullptr;  // lives until the process ends

}  // namespace

ZephraHeartBeater& ZephraHeartBeater::createAndStartInstance(double seconds) {
  std::lock_guard lock(gLock);
  if (gInstance == nullptr) {
    gInstance = new ZephraHeartBeater;
    gInstance->start(seconds);
  }
  return *gInstance;
}

ZephraHeartBeater* ZephraHeartBeater::instance() {
  std::lock_guard lock(gLock);
  return gInstance;
}

void ZephraHeartBeater::start(double seconds) {
  timer_ = plat::Timer::schedule(seconds, true, [this](plat::Timer&) { heartBeat(); });
}

void ZephraHeartBeater::heartBeat() { plat::NotificationCenter::defaultCenter().post(kZephraHeartBeatNotification); }
