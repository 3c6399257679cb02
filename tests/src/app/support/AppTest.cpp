/*
 * Gives each test a throwaway home and bundle, points the process-wide platform state at them and
 * loads the tables from there. That state outlives a fixture, so set-up renews the home, bundle
 * path, defaults and settings, and tear-down restores the screen and bundle path. The view fixture
 * wraps this in a virtual clock, entered after the base set-up and left before the base tear-down.
 * A free function compares rendered pictures with stored ones.
 */
#include "AppTest.h"

#include <cstdlib>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "sys/HostTime.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"

namespace fs = std::filesystem;

plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

void AppTest::SetUp() {
  home_ = temp_ / "home";
  bundle_ = temp_ / "bundle";
  fs::create_directories(home_);
  fs::create_directories(bundle_);
  for (const auto& entry : fs::directory_iterator(ZELVO_RESOURCES_DIR)) {
    const auto ext = entry.path().extension();
    if (ext == ".plist" || ext == ".png" || ext == ".mp3") fs::copy_file(entry.path(), bundle_ / entry.path().filename());
  }
  plat::setHomeDirectory(home_.string());
  plat::Bundle::setMainBundlePath(bundle_.string());
  // Comes after the home has changed and before the settings are touched, so defaults held from
  // the previous test's home are not carried over.
  plat::UserDefaults::resetStandardUserDefaults();
  KOVSettings::defaultSettings().setUpdateAwayls(true);
  // The settings object is shared by the whole process; these two calls drop pointers that could
  // refer to members of a fixture already destroyed.
  KOVSettings::defaultSettings().setTunerReadings(nullptr);
  KOVSettings::defaultSettings().setTunerSettings(nullptr);
  reload();
}

void AppTest::TearDown() {
  // The next test starts on the phone screen, whatever this one chose.
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  plat::UIScreen::mainScreen().configure({320, 480}, 2);
  plat::Bundle::setMainBundlePath("");
}

void AppTest::setBundleTable(const std::string& name, const plat::Value& table) {
  ASSERT_TRUE(plat::writePropertyList((bundle_ / (name + ".plist")).string(), table));
}

void AppTest::reload() { PListUtils::sharedUtils().loadPList(); }

void AppTest::startedThisVersionBefore() { BaseUtils::recordVersion(); }

void AppViewTest::SetUp() {
  AppTest::SetUp();
  plat::Clock::useVirtualTime(kStart);
}

void AppViewTest::TearDown() {
  if (settleSeconds > 0) run(settleSeconds);
  // Must come before the return to real time, because an override may run the main loop again.
  afterSettling();
  plat::Clock::useRealTime();
  AppTest::TearDown();
}

void AppViewTest::run(double seconds) { plat::RunLoop::main().runFor(seconds); }

std::shared_ptr<plat::UIWindow> AppViewTest::phoneWindow() {
  return std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
}

void AppViewTest::tap(plat::UIWindow& window, plat::CGPoint p) {
  window.touchDown(p);
  window.touchUp(p);
}

void expectMatchesReference(const plat::Image& picture, const std::string& name) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/ui/" + name + "@2x.png";
  if (std::getenv("ZELVO_UPDATE_REFERENCES")) {  // set only by scripts/update-references
    ASSERT_TRUE(picture.writePNG(reference));
    // Skipping shows in the results that nothing was compared in this run.
    GTEST_SKIP() << "wrote " << reference;
  }
  plat::Image expected = plat::Image::fromFile(reference, 2.0);
  ASSERT_FALSE(expected.isNull()) << reference << " is missing: run scripts/update-references";
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/" + name + "-rendered.png";
  EXPECT_LE(plat::largestDifference(picture, expected), 8) << "compare " << got << " with " << reference;
  // HasFailure covers the whole test so far, so an earlier failed check also writes the picture.
  if (::testing::Test::HasFailure()) picture.writePNG(got);
}
