/*
 * Checks the static helpers: reading property lists, comparing the running version and id with the
 * stored ones, telling devices apart, choosing image files and finding the root controller. Inputs
 * are temporary files, user defaults, or the idiom and screen mode, which the tests set directly.
 * The hub, screen, bundle path and home are shared by the process, so a test that changes one puts
 * it back at its end; a new case must do the same.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/ApplicationNotifications.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "foundation/Bundle.h"
#include "graphics/Image.h"
#include "ui/UIScreen.h"
#include "ui/UIView.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"
#include "services/BaseUtils.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

// A readable list whose root is an array, a truncated file and a missing file all give the same
// null value, so a caller cannot tell these apart from the result.
TEST(BaseUtilsTest, LoadDictPlistInPathAnswersOnlyDictionaries) {
  const testsupport::TempDir temp;
  const fs::path dir = temp.path();
  plat::Value dict;
  dict.set("Presets", plat::Value::Array{});
  ASSERT_TRUE(plat::writePropertyList((dir / "good.plist").string(), dict));
  ASSERT_TRUE(plat::writePropertyList((dir / "array.plist").string(), plat::Value::Array{1, 2}));
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before it is read.
  std::ofstream(dir / "damaged.plist") << "<plist><dict><key>x";

  EXPECT_EQ(BaseUtils::loadDictPlistInPath((dir / "good.plist").string()), dict);
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "array.plist").string()).isNull());
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "damaged.plist").string()).isNull());
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "missing.plist").string()).isNull());
}

TEST(BaseUtilsTest, VersionTestsCompareWithWhatTheLastRunStored) {
  const testsupport::TempDir home;
  plat::setHomeDirectory(home.path());
  plat::UserDefaults::resetStandardUserDefaults();
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  // The hub is a single shared object, so the version it had is kept and put back at the end.
  const DUDIzi::Text runningBefore = hub.Version();
  struct Case {
    std::optional<std::string> stored;
    std::string running;
    bool newVersion, newMajor;
  };
  // A version is new when it differs from the stored one, and a major one when either of the first
  // two parts differs. So 2.4.1 to 2.4.2 is new but not major, 2.4 to 2.5.0 is both, and so is 1.9
  // to 2.9, although the second part stays 9. With nothing stored, both hold.
  const Case cases[] = {
      {"2.4.1", "2.4.2", true, false}, {"2.4", "2.5.0", true, true}, {std::nullopt, "2.4.2", true, true},
      {"2.4.2", "2.4.2", false, false}, {"1.9", "2.9", true, true},
  };
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("none") + " -> " + c.running);
    // The defaults carry over from case to case, so a case without a stored version has to remove
    // the one left before it.
    if (c.stored) defaults.setString(*c.stored, "version");
    else defaults.removeObjectForKey("version");
    hub.setVersion(c.running);
    EXPECT_EQ(BaseUtils::isNewVersion(), c.newVersion);
    EXPECT_EQ(BaseUtils::isNewMajorVersion(), c.newMajor);
  }
  hub.setAPPID(42);
  // No id is stored yet, so the user is new. The id is kept as text: the stored string 42 matches
  // the number 42.
  EXPECT_TRUE(BaseUtils::isNewUser());
  defaults.setString("42", "appid");
  EXPECT_FALSE(BaseUtils::isNewUser());
  // Index 2 is one past the end of a list of two, and the answer is an empty string.
  EXPECT_EQ(BaseUtils::getStrAtIndex(2, {"a", "b"}), "");
  EXPECT_FALSE(BaseUtils::sharedBaseUtils().canTwitt());

  // A new version is new until the program first resigns.
  hub.setAPPID(77);
  hub.setVersion("3.0");
  ASSERT_TRUE(BaseUtils::isNewVersion());
  // Posting the notification is enough; no application object is involved. It stores the id as
  // well as the version, so 77 is no longer a new user either.
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
  EXPECT_FALSE(BaseUtils::isNewVersion());
  EXPECT_FALSE(BaseUtils::isNewUser());

  hub.setVersion(runningBefore);
  hub.setAPPID(0);
  plat::UserDefaults::resetStandardUserDefaults();
  plat::setHomeDirectory({});
}

TEST(BaseUtilsTest, LoadForIPadScalesTheWholeTree) {
  auto root = std::make_shared<plat::UIView>();
  auto child = std::make_shared<plat::UIView>();
  auto grandchild = std::make_shared<plat::UIView>();
  child->addSubview(grandchild);
  root->addSubview(child);
  BaseUtils::LoadForIPad(*root);
  // The grandchild is reached through the child alone, so its factor shows that the call goes down
  // through all levels.
  for (auto* view : {root.get(), child.get(), grandchild.get()}) EXPECT_EQ(view->contentScaleFactor(), 2.0);
}

// Only a 640 x 1136 pixel mode, either way round, is the tall phone; the
// tablet follows the idiom alone.
TEST(BaseUtilsTest, DeviceKindFromIdiomAndScreenMode) {
  using Idiom = plat::UserInterfaceIdiom;
  struct Case {
    Idiom idiom;
    plat::CGSize points;
    double scale;
    bool pad, tall;
  };
  // The pixels are points times scale: 320 x 568 at 2 gives 640 x 1136 and is tall, the same
  // points at 1 are not, and 640 x 1136 at 1 is tall again. The last case shows that the two
  // answers are independent, since a tablet with that mode is both.
  const Case cases[] = {
      {Idiom::Phone, {320, 568}, 2, false, true},  {Idiom::Phone, {568, 320}, 2, false, true},
      {Idiom::Phone, {320, 480}, 2, false, false}, {Idiom::Phone, {320, 568}, 1, false, false},
      {Idiom::Phone, {640, 1136}, 1, false, true}, {Idiom::Pad, {768, 1024}, 1, true, false},
      {Idiom::Pad, {320, 568}, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points.width) + " x " + std::to_string(c.points.height) + " @" +
                 std::to_string(c.scale));
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    plat::UIScreen::mainScreen().configure(c.points, c.scale);
    EXPECT_EQ(BaseUtils::isPad(), c.pad);
    EXPECT_EQ(BaseUtils::isTallPhone(), c.tall);
  }
  // Later tests expect the phone idiom and this screen, which the loop has changed.
  plat::UIScreen::setUserInterfaceIdiom(Idiom::Phone);
  plat::UIScreen::mainScreen().configure({320, 480}, 2);
}

// Named images: phones prefer a "@2x" variant on a two-pixel screen; a
// tablet measures pixels as points, from the variant on a one-pixel screen.
TEST(BaseUtilsTest, ImageNamedByDeviceAndScreenScale) {
  const testsupport::TempDir bundle;
  const fs::path dir = bundle.path();
  // The three files differ in width (4, 8 and 6 pixels), so the width of a loaded image tells
  // which file was taken.
  ASSERT_TRUE(plat::Image(4, 2).writePNG((dir / "pic.png").string()));
  ASSERT_TRUE(plat::Image(8, 4).writePNG((dir / "pic@2x.png").string()));
  ASSERT_TRUE(plat::Image(6, 6).writePNG((dir / "solo.png").string()));
  plat::Bundle::setMainBundlePath(dir.string());
  using Idiom = plat::UserInterfaceIdiom;
  struct Case {
    Idiom idiom;
    double screenScale;
    const char* name;
    int pixelWidth;
    double scale;
  };
  // On a two-pixel phone pic loads 8 pixels at scale 2, which is 4 points; on a tablet the same 8
  // pixels at scale 1 are 8 points. With no variant, solo keeps scale 1 even on the two-pixel
  // screen. A name with its extension finds the variant as well.
  const Case cases[] = {
      {Idiom::Phone, 2, "pic", 8, 2},  {Idiom::Phone, 2, "pic.png", 8, 2}, {Idiom::Phone, 1, "pic", 4, 1},
      {Idiom::Phone, 2, "solo", 6, 1}, {Idiom::Pad, 1, "pic.png", 8, 1},   {Idiom::Pad, 1, "pic", 8, 1},
      {Idiom::Pad, 2, "pic", 8, 1},    {Idiom::Pad, 1, "solo", 6, 1},      {Idiom::Pad, 1, "missing", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.idiom == Idiom::Pad ? "tablet " : "phone ") + c.name + " @" +
                 std::to_string(c.screenScale));
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    plat::UIScreen::mainScreen().configure({320, 480}, c.screenScale);
    const plat::Image image = BaseUtils::imageNamed(c.name);
    EXPECT_EQ(image.pixelWidth(), c.pixelWidth);
    // A missing file gives an empty image of width 0, whose scale is not compared.
    if (image) {
      EXPECT_EQ(image.scale(), c.scale);
    }
  }
  plat::UIScreen::setUserInterfaceIdiom(Idiom::Phone);
  plat::UIScreen::mainScreen().configure({320, 480}, 2);
  plat::Bundle::setMainBundlePath({});
}

// Goes through the stages of a window one by one: none, key but empty, key with a plain view, and
// a second window that has a controller but is not yet key.
TEST(BaseUtilsTest, RootViewControllerIsTheKeyWindowsFirstViewsController) {
  EXPECT_EQ(BaseUtils::getRootViewController(), nullptr);  // no key window
  auto root = std::make_shared<plat::UIViewController>();
  {
    plat::UIWindow window({0, 0, 320, 480});
    window.makeKeyAndVisible();
    EXPECT_EQ(BaseUtils::getRootViewController(), nullptr);  // nothing in it yet
    window.addSubview(std::make_shared<plat::UIView>());
    EXPECT_EQ(BaseUtils::getRootViewController(), nullptr);  // a view without controller
    plat::UIWindow other({0, 0, 320, 480});
    other.setRootViewController(root);
    EXPECT_EQ(BaseUtils::getRootViewController(), nullptr);  // not the key window
    other.makeKeyAndVisible();
    EXPECT_EQ(BaseUtils::getRootViewController(), root.get());
  }
  // Both windows were destroyed at the closing brace, and the key window is then null instead of a
  // dangling pointer. The controller itself lives on, since the test holds it.
  EXPECT_EQ(plat::UIWindow::keyWindow(), nullptr);  // gone with its window
}
