#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "MetronomeCommand.h"
#include "support/ProgramSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

struct Sound {
  size_t onset, frames;  // where it starts, how long until its last non-zero sample
};

// The sounds of a recording: runs of samples with gaps of more than 1000
// silent frames between them.
std::vector<Sound> sounds(const std::vector<float>& samples) {
  std::vector<Sound> found;
  std::optional<size_t> last;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    if (!last || i - *last > 1000) found.push_back({i, 0});
    found.back().frames = i - found.back().onset + 1;
    last = i;
  }
  return found;
}

// Four bars at 120 bpm in 4/4 through the engine: eight seconds, a sound at
// each beat, the accent first; the counting set says each beat's number.
TEST(KOVMetronomeCommand, WritesWholeBarsWithABeatEvery22050Frames) {
  testsupport::TempDir dir;
  struct Case {
    const char* tone;
    std::vector<size_t> firstLengths;  // of the first four sounds, in frames
  };
  // The clicks last 2205 frames; the spoken "one" to "four" their own
  // lengths (the last frame of each clip is not played).
  const Case cases[] = {{"0", {2204, 2204, 2204, 2204}}, {"1", {10985, 6683, 8177, 9359}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    const std::string out = dir / "clicks.wav";
    std::ostringstream o, e;
    ASSERT_EQ(runMetronomeCommand({"--bpm", "120", "--beats", "4", "--bars", "4", "--tone", c.tone, "--out", out}, o, e),
              0)
        << e.str();
    EXPECT_EQ(o.str(), "wrote 4 bars, 352800 frames (8 s) to " + out + "\n");
    const std::vector<float> heard = program::readMono(out);
    ASSERT_EQ(heard.size(), 352800u);
    const std::vector<Sound> found = sounds(heard);
    ASSERT_EQ(found.size(), 16u);
    for (size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].onset, k * 22050) << k;
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(found[k].frames, c.firstLengths[k], 2) << k;
  }
}

TEST(KOVMetronomeCommand, RefusesBadOptionsWithoutWritingAFile) {
  testsupport::TempDir dir;
  const std::string out = dir / "none.wav";
  const std::vector<std::vector<std::string>> bad = {
      {"--bpm", "0", "--beats", "4", "--bars", "1", "--out", out},
      {"--bpm", "x", "--beats", "4", "--bars", "1", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1"},
      {"--bpm", "120", "--beats", "4", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--out", out, "--play"},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--play"},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--acc", "20", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--poly", "44", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--tone", "2", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--tone", "-1", "--out", out},
      {"--bpm", "120", "--beats", "4", "--bars", "1", "--sounds", dir.path(), "--out", out},
      {"--tempo", "120"},
  };
  for (const auto& args : bad) {
    std::ostringstream o, e;
    EXPECT_EQ(runMetronomeCommand(args, o, e), 2) << ::testing::PrintToString(args);
    EXPECT_NE(e.str(), "") << ::testing::PrintToString(args);
    EXPECT_EQ(o.str(), "");
    EXPECT_FALSE(std::filesystem::exists(out)) << ::testing::PrintToString(args);
  }
  std::ostringstream o, e;
  EXPECT_EQ(runMetronomeCommand({"--bpm", "120", "--beats", "4", "--bars", "1", "--tone", "999", "--out", out}, o, e),
            0)
      << e.str();
  EXPECT_TRUE(sounds(program::readMono(out)).empty());  // 999 is silence
}

// --play takes the live device: the test's own sound configuration offers
// none, then a playback device that discards what it is given.
class MetronomeLiveTest : public ::testing::Test {
 protected:
  void useConfig(const std::string& devices) {
    std::ofstream(dir_ / "asoundrc") << devices << "pcm.zelvo_unopenable { type hw card 99 }\n";
    config_.emplace("ALSA_CONFIG_PATH", dir_ / "asoundrc");
  }
  const std::vector<std::string> args_ = {"metronome", "--bpm", "120", "--beats", "4", "--play"};
  testsupport::TempDir dir_;
  testsupport::ScopedEnvironment noJackServer_{"JACK_NO_START_SERVER", "1"};
  std::optional<testsupport::ScopedEnvironment> config_;
};

TEST_F(MetronomeLiveTest, WithoutADeviceItSaysSoAndExits1) {
  useConfig("");
  const std::string out = dir_ / "out", err = dir_ / "err";
  const program::Run run = program::runZelvo(args_, dir_.path(), out, err);
  EXPECT_EQ(run.status, 1);
  std::stringstream said;
  said << std::ifstream(err).rdbuf();
  EXPECT_EQ(said.str(), "metronome: No playback or capture device was found.\n");
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST_F(MetronomeLiveTest, PlaysUntilCtrlC) {
  useConfig("pcm.!default { type null }\n");
  const std::string err = dir_ / "err";
  const program::Started started = program::startZelvo(args_, dir_.path(), err);
  ASSERT_GT(started.pid, 0);
  std::string line;
  char c = 0;
  while (read(started.out, &c, 1) == 1 && c != '\n') line += c;
  close(started.out);
  EXPECT_EQ(line, "playing 120 bpm in 4; Ctrl-C stops");
  kill(started.pid, SIGINT);
  const int status = program::waitZelvo(started.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::stringstream said;
  said << std::ifstream(err).rdbuf();
  EXPECT_EQ(said.str(), "");
}

}  // namespace
