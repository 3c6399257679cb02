#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "ui/UIView.h"
#include "services/BaseUtils.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

TEST(BaseUtilsTest, LoadDictPlistInPathAnswersOnlyDictionaries) {
  const testsupport::TempDir temp;
  const fs::path dir = temp.path();
  plat::Value dict;
  dict.set("Presets", plat::Value::Array{});
  ASSERT_TRUE(plat::writePropertyList((dir / "good.plist").string(), dict));
  ASSERT_TRUE(plat::writePropertyList((dir / "array.plist").string(), plat::Value::Array{1, 2}));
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
  const DUDIzi::Text runningBefore = hub.Version();
  struct Case {
    std::optional<std::string> stored;
    std::string running;
    bool newVersion, newMajor;
  };
  const Case cases[] = {
      {"2.4.1", "2.4.2", true, false}, {"2.4", "2.5.0", true, true}, {std::nullopt, "2.4.2", true, true},
      {"2.4.2", "2.4.2", false, false}, {"1.9", "2.9", true, true},
  };
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("none") + " -> " + c.running);
    if (c.stored) defaults.setString(*c.stored, "version");
    else defaults.removeObjectForKey("version");
    hub.setVersion(c.running);
    EXPECT_EQ(BaseUtils::isNewVersion(), c.newVersion);
    EXPECT_EQ(BaseUtils::isNewMajorVersion(), c.newMajor);
  }
  hub.setAPPID(42);
  EXPECT_TRUE(BaseUtils::isNewUser());
  defaults.setString("42", "appid");
  EXPECT_FALSE(BaseUtils::isNewUser());
  EXPECT_EQ(BaseUtils::getStrAtIndex(2, {"a", "b"}), "");
  EXPECT_FALSE(BaseUtils::sharedBaseUtils().canTwitt());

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
  for (auto* view : {root.get(), child.get(), grandchild.get()}) EXPECT_EQ(view->contentScaleFactor(), 2.0);
}
