#include "ZelvoRenderProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "support/Tones.h"
#include "testsupport/TempDir.h"

namespace {

// The left channel of a 16-bit PCM WAV file, as floats.
std::vector<float> leftChannel(const std::string& bytes) {
  std::vector<float> out;
  const size_t fmt = bytes.find("fmt ");
  const size_t data = bytes.find("data");
  if (fmt == std::string::npos || data == std::string::npos) return out;
  uint16_t channels = 0, bits = 0;
  std::memcpy(&channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&bits, bytes.data() + fmt + 22, 2);
  if (bits != 16 || channels == 0) return out;
  for (size_t at = data + 8; at + 2 * channels <= bytes.size(); at += 2 * channels) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    out.push_back(v / 32768.0f);
  }
  return out;
}

TEST(ZelvoRenderProgramTest, SineNotesFollowTheConcertPitch) {
  testsupport::TempDir dir;
  for (double a4 : {440.0, 415.3, 446.0}) {
    std::ostringstream out, err;
    const std::string file = dir / "a.wav";
    ASSERT_EQ(runZelvoRender({"--bank", "sinwave", "--notes", "69,57", "--a4", std::to_string(a4), "--seconds", "1", "-o", file},
                             out, err),
              0)
        << err.str();
    const std::vector<float> s = leftChannel(testsupport::readFile(file));
    ASSERT_GT(s.size(), 88200u);
    EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 11025, 33075), a4), 0.0, 1.0) << a4;
    EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 55125, 77175), a4 / 2), 0.0, 1.0) << a4;
  }
}

TEST(ZelvoRenderProgramTest, MistakesAreSaid) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"--notes", "60"}, 2, "usage"},
      {{"--notes", "60,x", "-o", "a.wav"}, 2, "MIDI numbers"},
      {{"--notes", "128", "-o", "a.wav"}, 2, "MIDI numbers"},
      {{"--notes", "60", "--a4", "900", "-o", "a.wav"}, 2, "300 to 600"},
      {{"--notes", "60", "--midi", "x.mid", "-o", "a.wav"}, 2, "usage"},
      {{"--notes", "60", "--bank"}, 2, "needs a value"},
      {{"--bank", "NoSuchBank", "--notes", "60", "-o", "a.wav"}, 1, "no sound bank"},
      {{"--midi", "/nonexistent.mid", "-o", "a.wav"}, 1, "not a Standard MIDI File"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender(c.args, out, err), c.status) << c.said;
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
  }
}

}  // namespace
