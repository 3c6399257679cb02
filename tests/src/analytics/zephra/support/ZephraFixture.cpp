#include "ZephraFixture.h"

#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "zephra/ZephraAutoIncrement.h"
#include "zephra/ZephraClock.h"
#include "zephra/ZephraFileCache.h"
#include "zephra/ZephraGlobalVariableStorage.h"

namespace zephratest {

ZephraFixture::ZephraFixture() {
  plat::setHomeDirectory(dir_ / "home");
  plat::UserDefaults::resetStandardUserDefaults();
  ZephraGlobalVariableStorage::cleanup();
  ZephraFileCache::cleanup();
  ZephraAutoIncrement::instance().resetAll();
  ZephraClock::setNow(kNow);
}

ZephraFixture::~ZephraFixture() {
  ZephraClock::setNow(std::nullopt);
  ZephraGlobalVariableStorage::cleanup();
  ZephraFileCache::cleanup();
  plat::setHomeDirectory("");
  plat::UserDefaults::resetStandardUserDefaults();
}

}  // namespace zephratest
