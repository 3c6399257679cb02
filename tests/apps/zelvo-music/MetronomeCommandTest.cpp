#include <gtest/gtest.h>

#include <sstream>

#include "MetronomeCommand.h"
#include "audio/ExtAudioFile.h"
#include "support/LooperFixture.h"
#include "testsupport/TempDir.h"

namespace {

TEST(KOVMetronomeCommand, WritesTheBarsAndRefusesBadArguments) {
  testsupport::TempDir dir;
  writeConstantClip(dir, "click-accent", 100, 0.5f);
  writeConstantClip(dir, "click-beat", 100, 0.25f);
  writeConstantClip(dir, "click-sub", 100, 0.125f);
  const std::string out = dir / "clicks.wav";
  std::ostringstream o, e;
  ASSERT_EQ(runMetronomeCommand({"--bpm", "120", "--beats", "4", "--bars", "2", "--subdivision", "01", "--sounds",
                                 dir.path(), "--out", out},
                                o, e),
            0)
      << e.str();
  std::unique_ptr<plat::ExtAudioFile> file;
  ASSERT_EQ(plat::ExtAudioFile::open(out, file), 0);
  EXPECT_EQ(file->lengthInFrames(), 176400);

  const std::vector<std::vector<std::string>> bad = {
      {"--bpm", "0", "--beats", "4", "--bars", "1", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1"},
      {"--bpm", "x", "--beats", "4", "--bars", "1", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--acc", "20", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--poly", "44", "--out", out},
      {"--tempo", "120"},
  };
  for (const auto& args : bad) {
    std::ostringstream o2, e2;
    EXPECT_EQ(runMetronomeCommand(args, o2, e2), 2) << args.back();
    EXPECT_FALSE(e2.str().empty());
  }
}

}  // namespace
