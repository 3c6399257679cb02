/*
 * Checks where the home directory lies and when its subdirectories come into being. One test sets
 * the root explicitly and inspects the file system; the other changes environment variables
 * between calls and expects the answer to follow. Both alter process-wide state.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/Home.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

TEST(HomeTest, DirectoriesAreCreatedUnderTheRootWhenFirstNeeded) {
  testsupport::TempDir dir;
  const std::string root = dir / "home";
  plat::setHomeDirectory(root);
  EXPECT_EQ(plat::homeDirectory(), root);
  // Choosing or reading the root creates nothing; the getters below make their directories,
  // parents included.
  EXPECT_FALSE(fs::exists(root));

  EXPECT_EQ(plat::documentsDirectory(), root + "/Documents");
  EXPECT_EQ(plat::cachesDirectory(), root + "/Library/Caches");
  EXPECT_EQ(plat::preferencesDirectory(), root + "/Library/Preferences");
  EXPECT_TRUE(fs::is_directory(root + "/Documents"));
  EXPECT_TRUE(fs::is_directory(root + "/Library/Caches"));
  EXPECT_TRUE(fs::is_directory(root + "/Library/Preferences"));
  plat::setHomeDirectory("");
}

TEST(HomeTest, DefaultRootFollowsTheEnvironment) {
  plat::setHomeDirectory("");
  setenv("ZELVO_HOME", "/tmp/zelvo-home", 1);
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  setenv("HOME", "/tmp/user", 1);
  // With all three variables set, ZELVO_HOME wins and is used as it stands, whereas the other two
  // get a suffix.
  EXPECT_EQ(plat::homeDirectory(), "/tmp/zelvo-home");
  unsetenv("ZELVO_HOME");
  EXPECT_EQ(plat::homeDirectory(), "/tmp/xdg/zelvo");
  // A relative XDG_DATA_HOME is invalid and ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(plat::homeDirectory(), "/tmp/user/.local/share/zelvo");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(plat::homeDirectory(), "/tmp/user/.local/share/zelvo");
}
