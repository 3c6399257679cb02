#pragma once
// A fixture for the application core: a fresh home in a temporary directory
// (so empty user defaults and no Documents table), and a bundle made of
// copies of the repository's tables, which a test may replace one by one
// before calling reload().

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/Value.h"
#include "graphics/Geometry.h"
#include "testsupport/TempDir.h"

namespace plat {
class Image;
class UIWindow;
class UserDefaults;
}

// The user defaults of the test's home.
plat::UserDefaults& defaults();

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces a bundle table (name without ".plist").
  void setBundleTable(const std::string& name, const plat::Value& table);
  // Reloads every table, as at start-up.
  void reload();
  // Makes the home one that has started this version before, so a main
  // screen opens no what's-new overlay over what a test looks at.
  static void startedThisVersionBefore();

  testsupport::TempDir temp_;
  std::filesystem::path home_;
  std::filesystem::path bundle_;
  std::filesystem::path documentsTable() const { return home_ / "Documents" / "TemperamentTable.plist"; }
};

// AppTest on the virtual clock, for views and screens: the main loop runs
// only when a test runs it, and at the end runs `settleSeconds` more so
// animations and presses finish before real time comes back.
class AppViewTest : public AppTest {
 protected:
  static constexpr uint64_t kStart = 1'000'000'000;
  void SetUp() override;
  void TearDown() override;
  // What a fixture undoes after the settling, still on the virtual clock.
  virtual void afterSettling() {}

  static void run(double seconds);
  // A headless 320 x 480 window, the phone screen's size.
  static std::shared_ptr<plat::UIWindow> phoneWindow();
  // A finger touching `window` at `p` and lifting at once.
  static void tap(plat::UIWindow& window, plat::CGPoint p);

  // Seconds the main loop runs after each test; none at 0.
  double settleSeconds = 1;
};

// Compares a picture drawn at two pixels per point with the fixture
// ui/<name>@2x.png, a channel differing by 8 at most; writes the fixture
// instead under ZELVO_UPDATE_REFERENCES, and <name>-rendered.png into the
// build on a mismatch. Call it last in a test.
void expectMatchesReference(const plat::Image& picture, const std::string& name);

using testsupport::readFile;
using testsupport::writeFile;
