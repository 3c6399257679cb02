/*
 * Checks how a bundle finds resource files, reads its information dictionary and looks up
 * localized strings. The tests for resources and strings plant files in a temporary directory and
 * run a table of lookups against a bundle of their own. The main bundle is one object shared by
 * the whole process, so its test moves the path and has to move it back.
 */
#include <gtest/gtest.h>

#include "foundation/Bundle.h"
#include "testsupport/TempDir.h"

using plat::Bundle;
using testsupport::TempDir;

TEST(BundleTest, FindsResourcesByNameAndType) {
  TempDir dir;
  // Several names are planted more than once at different depths, so the expected path shows which
  // copy the search prefers.
  for (const char* file : {"Transposition.plist", "KOVDrumLite.aupreset", "Plain", "sounds/Click.wav",
                           "sounds/deeper/Bell.wav", "a/Bell.wav", "Click.wav", "a/x/Deep.wav", "sounds/Deep.wav"}) {
    testsupport::writeFile(dir / file, "x");
  }
  const Bundle bundle(dir.path());
  // A type may be given with or without its leading dot. Depth counts before name order:
  // a/x/Deep.wav sorts first, but sounds/Deep.wav is one level higher and wins. A name may also
  // contain directories, which picks out the deeper Bell.wav that a plain search passes over.
  const struct {
    const char* name;
    const char* type;
    std::string expected;
  } cases[] = {
      {"Transposition", "plist", dir / "Transposition.plist"},
      {"Transposition", ".plist", dir / "Transposition.plist"},
      {"KOVDrumLite.aupreset", "", dir / "KOVDrumLite.aupreset"},
      {"KOVDrumLite", "", ""},
      {"KOVDrumLite", "plist", ""},
      {"Plain", "", dir / "Plain"},
      // The top of the bundle wins over its subdirectories.
      {"Click", "wav", dir / "Click.wav"},
      // Subdirectories are searched in name order, each level before the next.
      {"Bell", "wav", dir / "a/Bell.wav"},
      {"Deep", "wav", dir / "sounds/Deep.wav"},
      {"sounds/deeper/Bell", "wav", dir / "sounds/deeper/Bell.wav"},
      {"", "plist", ""},
      {"", "", ""},
      {"../outside", "plist", ""},
      {"/etc/passwd", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.type);
    EXPECT_EQ(bundle.pathForResource(c.name, c.type), c.expected);
  }
}

TEST(BundleTest, MainBundleIsTheResourcesDirectoryWithItsInformation) {
  // Set first, since an earlier test in the same process could have left another path.
  Bundle::setMainBundlePath("");
  Bundle& main = Bundle::mainBundle();
  EXPECT_EQ(main.bundlePath(), ZELVO_RESOURCES_DIR);
  EXPECT_EQ(main.bundleIdentifier(), "com.quorvel.zelvo");
  EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleDisplayName").stringValue(), "Zelvo");
  // Only the presence of a version is checked, so a new version number needs no change here.
  EXPECT_FALSE(main.objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue().empty());
  EXPECT_EQ(main.pathForResource("Info", "plist"), std::string(ZELVO_RESOURCES_DIR) + "/Info.plist");

  // Pointing it elsewhere reloads the information; a damaged Info.plist
  // leaves an empty dictionary and the fallback identifier.
  TempDir dir;
  testsupport::writeFile(dir / "Info.plist", "<plist><dict><key>");
  // Captured and dropped, so that anything printed about the damaged file stays out of the test's
  // output.
  testing::internal::CaptureStderr();
  Bundle::setMainBundlePath(dir.path());
  testing::internal::GetCapturedStderr();
  // The object stays the same when the path changes, so references taken earlier remain valid and
  // see the new contents.
  EXPECT_EQ(&Bundle::mainBundle(), &main);
  EXPECT_EQ(main.bundlePath(), dir.path());
  EXPECT_EQ(main.infoDictionary().size(), 0u);
  EXPECT_EQ(main.bundleIdentifier(), "zelvo");
  // Later tests in this process share the main bundle and must not find it pointing at this test's
  // directory.
  Bundle::setMainBundlePath("");
}

TEST(BundleTest, LocalizedStringsComeFromTheTableOrFallBack) {
  TempDir dir;
  testsupport::writeFile(dir / "en.lproj/Localizable.strings",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Hello</key><string>Hi there</string></dict></plist>)");
  // A table that cannot be parsed behaves like an absent one: the lookup returns the key, "Hello".
  testsupport::writeFile(dir / "Damaged.strings", "not a property list");
  // Another language sorts first; English is still chosen.
  testsupport::writeFile(dir / "de.lproj/Localizable.strings",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Hello</key><string>Hallo</string></dict></plist>)");
  const Bundle bundle(dir.path());
  // The order of preference is the table's entry, then the caller's default, then the key.
  // "Missing" with the value "Default" gives "Default"; without a default it gives "Missing".
  const struct {
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  } cases[] = {
      {"Hello", "", "", "Hi there"},    {"Hello", "", "Localizable", "Hi there"},
      {"Missing", "", "", "Missing"},   {"Missing", "Default", "", "Default"},
      {"Hello", "", "Absent", "Hello"}, {"Hello", "", "Damaged", "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.table);
    EXPECT_EQ(bundle.localizedStringForKey(c.key, c.value, c.table), c.expected);
  }
}
