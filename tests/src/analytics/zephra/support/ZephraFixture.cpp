/*
 * Gives each test a home in its own temporary directory, cleared shared stores and a virtual clock
 * set to kNow, and puts the real clock and an empty home setting back afterwards.
 */
#include "ZephraFixture.h"

#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "analytics/zephra/ZephraAutoIncrement.h"
#include "sys/HostTime.h"
#include "analytics/zephra/ZephraFileCache.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"

namespace zephratest {

void setNow(Date moment) {
  plat::Clock::setVirtualCalendarTime(std::chrono::duration<double>(moment.time_since_epoch()).count());
}

ZephraFixture::ZephraFixture() {
  plat::setHomeDirectory(dir_ / "home");
  plat::UserDefaults::resetStandardUserDefaults();
  ZephraGlobalVariableStorage::cleanup();
  ZephraFileCache::cleanup();
  ZephraAutoIncrement::instance().resetAll();
  plat::Clock::useVirtualTime();
  setNow(kNow);
}

ZephraFixture::~ZephraFixture() {
  plat::Clock::useRealTime();
  ZephraGlobalVariableStorage::cleanup();
  ZephraFileCache::cleanup();
  // This body runs before the member dir_ is destroyed, so the home setting leaves the directory
  // first.
  plat::setHomeDirectory("");
  plat::UserDefaults::resetStandardUserDefaults();
}

}  // namespace zephratest
