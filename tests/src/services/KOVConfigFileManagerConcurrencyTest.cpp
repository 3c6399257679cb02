// The configuration files' manager reads and writes its state, and reads
// each list, on a queue of its own while the main thread runs the
// downloads: under the thread sanitizer, a run and a manager dropped with
// work on its queue.

#include <gtest/gtest.h>

#include <string>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "services/KOVConfigFileManager.h"
#include "sys/HostTime.h"
#include "support/ContentService.h"
#include "testsupport/TempDir.h"

namespace {

TEST(KOVConfigFileManagerConcurrency, RunsAndDroppedManagersShareNothingUnguarded) {
  plat::Clock::useRealTime();
  testsupport::TempDir home, bundle;
  plat::setHomeDirectory(home.path());
  ASSERT_TRUE(plat::writePropertyList(bundle / "Info.plist",
                                      plat::Value::Dictionary{{"CFBundleIdentifier", "org.zelvo.tuner"}}));
  plat::Bundle::setMainBundlePath(bundle.path());
  plat::UserDefaults::resetStandardUserDefaults();
  testsupport::ContentService service;
  plat::Value::Array files;
  for (int i = 0; i < 20; ++i) files.push_back(service.file("f" + std::to_string(i), std::string(100 + i, 'x'), 1));
  service.answer(1, 7, files);

  {
    KOVConfigFileManager manager(service.baseURL());
    manager.setUp();
    manager.update();
    ASSERT_TRUE(testsupport::waitForUpdate(manager));
    EXPECT_EQ(manager.items().size(), 20u);
  }
  // Made, updated and dropped at once, again and again: what the queue
  // still holds finishes without the manager.
  for (int i = 0; i < 5; ++i) {
    KOVConfigFileManager manager(service.baseURL());
    manager.setUp();
    manager.update();
  }
  while (plat::RunLoop::main().runOnce(0.05)) {
  }
  KOVConfigFileManager last(service.baseURL());
  last.setUp();
  EXPECT_EQ(last.version(), 7);
  EXPECT_EQ(last.items().size(), 20u);

  plat::UserDefaults::resetStandardUserDefaults();
  plat::Bundle::setMainBundlePath({});
  plat::setHomeDirectory({});
}

}  // namespace
