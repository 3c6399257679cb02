#include <gtest/gtest.h>

#include <algorithm>

#include "support/LooperFixture.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"

namespace {

// Clips whose headers lie about their length or claim absurd rates: each
// gives what it really holds, or the fallback pulse with a reason, and no
// load asks for memory in proportion to a claim.
TEST_F(LooperFixture, ClipsLoadWhatIsReallyThereWithinTheLimits) {
  // 2^32 - 1 frames at 44.1 kHz once wrapped the clip's size to nothing.
  const std::string wrapping = writeEightBitWav(dir, "wrapping", 257, 25029628);
  struct Case {
    std::string path;
    uint32_t frames;
    const char* reason;  // in the error, or "" when the clip loads
  };
  const Case cases[] = {
      {testsupport::reproducer("metronome_clips", "claims-2e36-frames.flac"), 441, ""},
      {testsupport::reproducer("metronome_clips", "rate-1hz.wav"), 100, "1 Hz"},
      {wrapping, 100, "257 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::AllocationCeiling ceiling(16 << 20);
    looper->loadSound(c.path, 0);
    EXPECT_LE(ceiling.largestRequest(), size_t{16 << 20});
    EXPECT_EQ(looper->clipFrameCount(0), c.frames);
    if (*c.reason) {
      ASSERT_EQ(looper->loadErrors().size(), 1u);
      EXPECT_NE(looper->loadErrors()[0].find(c.path), std::string::npos) << looper->loadErrors()[0];
      EXPECT_NE(looper->loadErrors()[0].find(c.reason), std::string::npos) << looper->loadErrors()[0];
    } else {
      EXPECT_TRUE(looper->loadErrors().empty());
    }
  }
  // What did load plays: the 441-frame sine sounds on the first beat.
  const std::string sine = testsupport::reproducer("metronome_clips", "claims-2e36-frames.flac");
  looper->loadSounds({sine, sine, sine});
  looper->setPlay(true);
  render(441, 441);
  EXPECT_NE(std::count(left.begin(), left.end(), 0), 441);
}

}  // namespace
