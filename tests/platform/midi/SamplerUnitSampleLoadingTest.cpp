#include <gtest/gtest.h>

#include "midi/SamplerUnit.h"
#include "support/MidiTestSupport.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

// Samples are loaded for what they really hold, without allocating what a
// header claims; rates outside the load limits are refused with the file
// and the reason, and the preset before stays.
TEST(SamplerUnitSampleLoading, SamplesLoadWhatIsReallyThereWithinTheLimits) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a440.wav", 440.0, 1.0);
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir.path());
  struct Case {
    const char* file;
    OSStatus status;
    const char* reason;  // in the load error
  };
  const Case cases[] = {
      // 2^31 frames claimed, 441 there.
      {"claims-2e31-frames.flac", noErr, ""},
      {"rate-1hz.wav", kAudioUnitErr_InvalidFile, "1 Hz"},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::reproducer("sound_bank", c.file);
    SCOPED_TRACE(path);
    testsupport::AllocationCeiling ceiling(4 << 20);
    EXPECT_EQ(unit->setClassInfo(makePreset({{2, 69}}, {{2, path}}), dir.path()), c.status);
    EXPECT_LE(ceiling.largestRequest(), std::size_t{4 << 20});
    EXPECT_EQ(unit->loadedSampleCount(), 1u);
    if (c.status != noErr) {
      EXPECT_NE(unit->loadError().find(path), std::string::npos) << unit->loadError();
      EXPECT_NE(unit->loadError().find(c.reason), std::string::npos) << unit->loadError();
    } else {
      EXPECT_EQ(unit->loadError(), "");
    }
  }
  // The sample that loaded plays.
  ASSERT_EQ(unit->setClassInfo(makePreset({{2, 69}}, {{2, testsupport::reproducer("sound_bank", cases[0].file)}}),
                               dir.path()),
            noErr);
  ASSERT_EQ(unit->midiEvent(0x90, 69, 100, 0), noErr);
  const std::vector<float> s = renderFrames(*unit, 512);
  EXPECT_LT(firstSound(s), s.size());
}

}  // namespace
}  // namespace plat::test
