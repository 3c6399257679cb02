/*
 * Checks two small services: text values kept in a file's extended attributes, and blocks that run
 * after a delay on the run loop. The attribute test goes through KOVFileAttributes and also
 * straight to the system calls, to look at the stored bytes and to plant bad ones. The delay test
 * uses virtual time and moves it by running the loop.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "foundation/RunLoop.h"
#include "services/KOVDelayedBlock.h"
#include "services/KOVFileAttributes.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"

namespace {

// tmpfs without user attributes, or an overlay that refuses them, cannot
// hold the version; the test then says so instead of failing.
bool takesUserAttributes(const std::string& path) {
  // Support is found out by writing; the probe is removed again so that the file carries no extra
  // attribute.
  if (::setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.probe");
  return true;
}

}  // namespace

TEST(KOVFileAttributesTest, VersionIsWrittenReadBackAndRemovedByAnEmptyValue) {
  testsupport::TempDir dir;
  const std::string file = dir / "Presets.plist";
  testsupport::writeFile(file, "x");
  if (!takesUserAttributes(file)) GTEST_SKIP() << "the temporary filesystem keeps no user attributes";

  EXPECT_TRUE(KOVFileAttributes::setValue("3", "version", file));
  EXPECT_EQ(KOVFileAttributes::valueForAttribute("version", file), "3");
  char raw[8] = {};
  // getxattr returns the value's length: 1 for the single byte of "3", where a stored terminator
  // would make it 2. On disk the name has the prefix "user.".
  EXPECT_EQ(::getxattr(file.c_str(), "user.version", raw, sizeof raw), 1) << "stored without a terminating zero";

  EXPECT_TRUE(KOVFileAttributes::setValue("", "version", file));
  EXPECT_EQ(KOVFileAttributes::valueForAttribute("version", file), std::nullopt);

  EXPECT_FALSE(KOVFileAttributes::setValue("3", "", file));
  EXPECT_EQ(KOVFileAttributes::valueForAttribute("", file), std::nullopt);
  // The bytes FF and FE occur nowhere in UTF-8, so this value must read as absent although the
  // attribute exists.
  ASSERT_EQ(::setxattr(file.c_str(), "user.version", "\xff\xfe", 2, 0), 0);
  EXPECT_EQ(KOVFileAttributes::valueForAttribute("version", file), std::nullopt) << "not UTF-8";

  const std::string missing = dir / "missing";
  EXPECT_EQ(KOVFileAttributes::valueForAttribute("version", missing), std::nullopt);
  EXPECT_FALSE(KOVFileAttributes::setValue("3", "version", missing));
}

TEST(KOVDelayedBlockTest, RunsOnALaterTurnAndACancelledBlockNeverRuns) {
  plat::Clock::useVirtualTime();
  int target = 0;
  std::vector<std::string> ran;
  KOVDelayedBlock::performBlock(&target, [&] { ran.push_back("now"); }, 0);
  // The handle is what cancels this block; the next one has the same target and delay and must
  // survive.
  auto later = KOVDelayedBlock::performBlock(&target, [&] { ran.push_back("cancelled"); }, 1.0);
  KOVDelayedBlock::performBlock(&target, [&] { ran.push_back("kept"); }, 1.0);
  EXPECT_TRUE(ran.empty()) << "a zero delay still waits for the loop";

  // At 0.5 the zero-delay block alone is due. The second run ends at 1.5, past the 1.0 at which
  // the other two were set to run.
  plat::RunLoop::current().runFor(0.5);
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  KOVDelayedBlock::cancelDelayedBlock(&target, later);
  plat::RunLoop::current().runFor(1.0);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "kept"}));
  KOVDelayedBlock::cancelDelayedBlock(&target, later);  // already gone: nothing happens
  plat::Clock::useRealTime();
}
