#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "MetronomeCommand.h"
#include "audio/ExtAudioFile.h"
#include "support/LooperFixture.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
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

// A click in --sounds DIR is loaded for what it really holds or refused with
// the reason; headers that lie about length or rate neither crash the
// program nor make it allocate what they claim.
TEST(KOVMetronomeCommand, ClicksThatCannotLoadAreReportedNotPlayed) {
  testsupport::TempDir dir;
  writeConstantClip(dir, "click-accent", 100, 0.5f);
  writeConstantClip(dir, "click-sub", 100, 0.125f);
  const std::string out = dir / "clicks.wav";
  const std::string beat = dir / "click-beat.wav";
  struct Case {
    std::string source;  // becomes click-beat.wav
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {testsupport::reproducer("metronome_clips", "claims-2e36-frames.flac"), 0, ""},
      {testsupport::reproducer("metronome_clips", "rate-1hz.wav"), 1, "1 Hz"},
      // 25 MB at 257 Hz: 2^32 - 1 frames at 44.1 kHz, which once overflowed the clip.
      {writeEightBitWav(dir, "wrapping", 257, 25029628), 1, "257 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::filesystem::copy_file(c.source, beat, std::filesystem::copy_options::overwrite_existing);
    std::ostringstream o, e;
    testsupport::AllocationCeiling ceiling(32 << 20);
    EXPECT_EQ(runMetronomeCommand({"--bpm", "120", "--beats", "4", "--bars", "1", "--sounds", dir.path(), "--out", out},
                                  o, e),
              c.status)
        << e.str();
    EXPECT_LE(ceiling.largestRequest(), size_t{32 << 20});
    if (c.status != 0) {
      EXPECT_NE(e.str().find(beat), std::string::npos) << e.str();
      EXPECT_NE(e.str().find(c.reason), std::string::npos) << e.str();
    }
  }
}

}  // namespace
