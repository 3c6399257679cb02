#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "MetronomeCommand.h"
#include "support/ProgramSupport.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/JackServerName.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpawnedProgram.h"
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
      {"--taps", "0,0.5,1,1.5", "--beats", "4", "--bars", "1", "--out", out},  // no tempo, no --bpm
      {"--taps", "0,0.5,x", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "0,1,0.5,1.5,2", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "0,,1", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "-1,0", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "0,601", "--beats", "4", "--bars", "1", "--out", out},
      {"--taps", "0,1", "--bpm", "0", "--beats", "4", "--bars", "1", "--out", out},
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

// A WAV or AIFF file gives its sizes in 32 bits: a render past 4 GiB is
// refused before anything is written, naming the bound and the formats
// without it, and the same render to those goes on. Held to a few
// megabytes, as a small disk would hold it, so that a render that did
// start would fail at once.
TEST(KOVMetronomeCommand, AnOutputPastWhatAWavFileHoldsIsRefusedBeforeWriting) {
  testsupport::TempDir dir;
  testsupport::FileSizeLimit limit(4 << 20);
  // 26 bars of 16 beats at 1 bpm: 6 h 56 min.
  for (const char* name : {"big.wav", "big.aiff"}) {
    SCOPED_TRACE(name);
    const std::string out = dir / name;
    std::ostringstream o, e;
    EXPECT_EQ(runMetronomeCommand({"--bpm", "1", "--beats", "16", "--bars", "26", "--out", out}, o, e), 2);
    EXPECT_EQ(e.str(), "metronome: --out " + out + " would hold 6 h 56 min of audio, past the 4 GiB a " +
                           (std::string(name) == "big.wav" ? "WAV" : "AIFF") +
                           " file holds (6 h 45 min here); write a CAF or FLAC file (.caf, .flac)\n");
    EXPECT_EQ(o.str(), "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // 25 bars (6 h 40 min) fit: begun, the small disk stops them.
  std::ostringstream o, e;
  EXPECT_EQ(runMetronomeCommand({"--bpm", "1", "--beats", "16", "--bars", "25", "--out", dir / "fits.wav"}, o, e), 1);
  EXPECT_NE(e.str().find("File too large"), std::string::npos) << e.str();
}

// Taps set the tempo the metronome plays, as five taps on its tap button
// would: the last four intervals count, three seconds without a tap begin
// the taps anew, and taps that give no tempo leave --bpm to play.
TEST(KOVMetronomeCommand, TapsSetTheTempo) {
  testsupport::TempDir dir;
  const std::string out = dir / "taps.wav";
  const struct {
    const char* name;
    std::vector<std::string> tempo;
    const char* said;
    size_t beatFrames;
  } cases[] = {
      {"half a second", {"--taps", "0,0.5,1,1.5,2"}, "taps: 120 bpm\n", 22050},
      {"the last four intervals", {"--taps", "0,1,1.6,2.2,2.8,3.4"}, "taps: 100 bpm\n", 26460},
      {"rounded to hundredths", {"--taps", "10,10.13,10.26,10.39,10.52"}, "taps: 462 bpm\n", 5727},
      {"a pause begins anew", {"--taps", "0,0.5,1,1.5,2,5.5,5.6,5.7,5.8", "--bpm", "90"}, "taps: 120 bpm\n", 22050},
      {"four taps give none", {"--bpm", "90", "--taps", "0,0.5,1,1.5"}, "taps: no tempo, 90 bpm\n", 29400},
      {"faster than the limit", {"--taps", "0,0.1,0.2,0.3,0.4", "--bpm", "90"}, "taps: no tempo, 90 bpm\n", 29400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--beats", "4", "--bars", "1", "--out", out};
    args.insert(args.end(), c.tempo.begin(), c.tempo.end());
    std::ostringstream o, e;
    ASSERT_EQ(runMetronomeCommand(args, o, e), 0) << e.str();
    EXPECT_EQ(o.str().substr(0, o.str().find('\n') + 1), c.said);
    const std::vector<Sound> found = sounds(program::readMono(out));
    ASSERT_EQ(found.size(), 4u);
    for (size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k].onset, k * c.beatFrames, 1) << k;
  }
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
  // Tapped at 100 bpm: the taps run at once, then the device plays in real time.
  std::vector<std::string> args = args_;
  args.insert(args.end(), {"--taps", "0,0.6,1.2,1.8,2.4"});
  const program::Started started = program::startZelvo(args, dir_.path(), err);
  ASSERT_GT(started.pid, 0);
  std::string lines;
  char c = 0;
  while (lines.find("stops\n") == std::string::npos && read(started.out, &c, 1) == 1) lines += c;
  close(started.out);
  EXPECT_EQ(lines, "taps: 100 bpm\nplaying 100 bpm in 4; Ctrl-C stops\n");
  kill(started.pid, SIGINT);
  const int status = program::waitZelvo(started.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::stringstream said;
  said << std::ifstream(err).rdbuf();
  EXPECT_EQ(said.str(), "");
}

// A JACK server of the test's own (dummy back end, one of the tests' few
// names, so that a killed one's registration is taken over by a later
// server) and a metronome playing on it.
class MetronomeJackTest : public MetronomeLiveTest {
 protected:
  // Starts the server; false (with the test failed or skipped) when it
  // cannot.
  bool startServer() {
    const char* jackd = "/usr/bin/jackd";
    if (access(jackd, X_OK) != 0) {
      skipped_ = true;
      return false;
    }
    useConfig("");
    held_.emplace();
    if (!held_->held()) {
      ADD_FAILURE() << "no JACK server name came free";
      return false;
    }
    server_ = testsupport::spawnProgram(jackd, {"-n", held_->name(), "-d", "dummy", "-r", "48000"},
                                        {"JACK_NO_START_SERVER=1"});
    serverName_.emplace("JACK_DEFAULT_SERVER", held_->name());
    return server_.pid > 0;
  }
  // Starts a play that says it plays. The server takes a moment to come up;
  // a play before that finds no device and ends at once, and between tries
  // the test waits on the server's output (a guard that ends when it prints
  // or dies, not a pace). Its pid is -1 when none played within the guard.
  program::Started startPlay(const std::string& err) {
    program::Started play;
    std::string said;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
      play = program::startZelvo(args_, dir_.path(), err);
      if (play.pid <= 0) break;
      said.clear();
      for (char c = 0; said.find("stops\n") == std::string::npos && read(play.out, &c, 1) == 1;) said += c;
      close(play.out);
      if (said == "playing 120 bpm in 4; Ctrl-C stops\n") return play;
      program::waitZelvo(play.pid);
      pollfd output{server_.out, POLLIN, 0};
      if (poll(&output, 1, 20) > 0) {
        char buffer[4096];
        if (read(server_.out, buffer, sizeof buffer) <= 0) break;  // the server ended
      }
    }
    ADD_FAILURE() << "the metronome never played: " << said;
    play.pid = -1;
    return play;
  }
  void TearDown() override {
    if (server_.pid > 0) testsupport::finishProgram(server_, true);
  }

  bool skipped_ = false;
  std::optional<testsupport::JackServerName> held_;
  testsupport::SpawnedProgram server_;
  std::optional<testsupport::ScopedEnvironment> serverName_;
};

// A server killed under a playing metronome: the play ends within 10 s in
// the one line that zelvo says for a lost device, status 1, rather than
// play on in silence.
TEST_F(MetronomeJackTest, AServerKilledUnderThePlayEndsItInOneLine) {
  const bool started = startServer();
  if (skipped_) GTEST_SKIP() << "jackd is not installed";
  ASSERT_TRUE(started);
  const std::string err = dir_ / "err";
  const program::Started play = startPlay(err);
  ASSERT_GT(play.pid, 0);
  testsupport::finishProgram(server_, true);
  server_.pid = 0;
  const int status = program::waitZelvoWithin(play.pid, 10);
  if (status == -1) kill(play.pid, SIGKILL), program::waitZelvo(play.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << " (-1: still playing)";
  std::stringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_EQ(text.str(),
            "metronome: the audio device stopped on its own (it may have been unplugged, or its sound server "
            "stopped)\n");
}

// A logout ends every program at once: SIGTERM to a playing metronome and
// to its server in one go ends the play as the request asks (by SIGTERM),
// without a word and without ending its stream under a server that is
// going (the audio library's clean-up of the stream's ports asserts then),
// every time.
TEST_F(MetronomeJackTest, APlayEndedTogetherWithItsServerEndsAsTheRequestAsks) {
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const bool started = startServer();
    if (skipped_) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(started);
    const std::string err = dir_ / ("err-" + std::to_string(round));
    const program::Started play = startPlay(err);
    ASSERT_GT(play.pid, 0);
    kill(play.pid, SIGTERM);
    kill(server_.pid, SIGTERM);
    const int status = program::waitZelvoWithin(play.pid, 30);
    if (status == -1) kill(play.pid, SIGKILL), program::waitZelvo(play.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "wait status " << status << " (-1: still playing)";
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_EQ(text.str(), "");
    testsupport::finishProgram(server_, false);
    server_.pid = 0;
    held_.reset();
  }
}

}  // namespace
