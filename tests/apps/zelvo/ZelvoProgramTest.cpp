// Runs the built zelvo program on recordings in a temporary home and checks
// what it prints.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ExtAudioFile.h"

namespace {

namespace fs = std::filesystem;

const std::string kDefaultRecording = std::string(ZELVO_RESOURCES_DIR) + "/recordings/open-strings.wav";

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One printed line: "1.20  A4  +0.3 Cents  440.1 Hz".
struct Line {
  double time = 0;
  std::string note;
  double cents = 0, freq = 0;
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    std::istringstream fields(text);
    std::string centsWord, hzWord;
    fields >> l.time >> l.note >> l.cents >> centsWord >> l.freq >> hzWord;
    EXPECT_TRUE(fields && centsWord == "Cents" && hzWord == "Hz") << "not a result line: " << text;
    lines.push_back(l);
  }
  return lines;
}

// The notes in the order they were heard, each with the median cents of the
// lines that named it while it sounded for at least 0.5 s in a row.
std::vector<std::pair<std::string, double>> steadyNotes(const std::vector<Line>& lines) {
  std::vector<std::pair<std::string, double>> notes;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j < lines.size() && lines[j].note == lines[i].note) ++j;
    if (j - i >= 5) {
      std::vector<double> cents;
      for (size_t k = i; k < j; ++k) cents.push_back(lines[k].cents);
      std::sort(cents.begin(), cents.end());
      notes.emplace_back(lines[i].note, cents[cents.size() / 2]);
    }
    i = j;
  }
  return notes;
}

// The tests that need results are disabled until the engine's input path
// (input tables and receivers) is merged: without it no block reaches the
// detector and nothing is printed.
class ZelvoProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelvo-program-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome zelvo(const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string command = "ZELVO_HOME='" + (dir_ / "home").string() + "' '" + ZELVO_PROGRAM + "' " + args +
                                " >'" + out.string() + "' 2>'" + err.string() + "'";
    Outcome run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
  }

  // The default recording at `rate` Hz in stereo (the right channel at half
  // level), as a file of `type`.
  fs::path convertedCopy(const std::string& name, AudioFileTypeID type, double rate) {
    std::unique_ptr<plat::ExtAudioFile> in;
    EXPECT_EQ(plat::ExtAudioFile::open(kDefaultRecording, in), noErr);
    AudioStreamBasicDescription mono{};
    mono.mSampleRate = 44100;
    mono.mFormatID = kAudioFormatLinearPCM;
    mono.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    mono.mBitsPerChannel = 32;
    mono.mChannelsPerFrame = 1;
    mono.mFramesPerPacket = 1;
    mono.mBytesPerFrame = mono.mBytesPerPacket = 4;
    EXPECT_EQ(in->setClientDataFormat(mono), noErr);
    std::vector<float> samples(static_cast<size_t>(in->lengthInFrames()) + 16);
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, static_cast<UInt32>(samples.size() * 4), samples.data()};
    UInt32 frames = static_cast<UInt32>(samples.size());
    EXPECT_EQ(in->read(frames, list), noErr);

    AudioStreamBasicDescription stereo = mono;
    stereo.mChannelsPerFrame = 2;
    stereo.mBytesPerFrame = stereo.mBytesPerPacket = 8;
    std::vector<float> interleaved(2 * frames);
    for (UInt32 i = 0; i < frames; ++i) {
      interleaved[2 * i] = samples[i];
      interleaved[2 * i + 1] = 0.5f * samples[i];
    }
    AudioStreamBasicDescription data{};
    data.mSampleRate = rate;
    data.mFormatID = type == kAudioFileFLACType ? kAudioFormatFLAC : kAudioFormatLinearPCM;
    data.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    data.mBitsPerChannel = 16;
    data.mChannelsPerFrame = 2;
    data.mFramesPerPacket = 1;
    data.mBytesPerFrame = data.mBytesPerPacket = type == kAudioFileFLACType ? 0 : 4;
    const fs::path path = dir_ / name;
    std::unique_ptr<plat::ExtAudioFile> out;
    EXPECT_EQ(plat::ExtAudioFile::create(path, type, data, out), noErr);
    EXPECT_EQ(out->setClientDataFormat(stereo), noErr);
    AudioBufferList outList{};
    outList.mNumberBuffers = 1;
    outList.mBuffers[0] = {2, frames * 8, interleaved.data()};
    EXPECT_EQ(out->write(frames, outList), noErr);
    EXPECT_EQ(out->close(), noErr);
    return path;
  }

  static void expectOpenStrings(const Outcome& run) {
    ASSERT_EQ(run.status, 0) << run.err;
    const auto notes = steadyNotes(parse(run.out));
    const std::vector<std::pair<std::string, double>> expected = {
        {"E2", -6}, {"A2", 4}, {"D3", 0}, {"G3", -3}, {"B3", 9}, {"E4", -12}};
    ASSERT_EQ(notes.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(notes[i].first, expected[i].first);
      EXPECT_NEAR(notes[i].second, expected[i].second, 1.5) << expected[i].first;
    }
  }

  fs::path dir_;
};

TEST_F(ZelvoProgramTest, DefaultRecordingPrintsTheSixOpenStringsTheSameEveryRun) {
  const Outcome first = zelvo("--input '" + kDefaultRecording + "'");
  expectOpenStrings(first);
  const std::vector<Line> lines = parse(first.out);
  ASSERT_FALSE(lines.empty());
  // Display ticks fall on tenths of a second; each line's time is one.
  for (const Line& l : lines) EXPECT_NEAR(l.time * 10, std::round(l.time * 10), 1e-6) << l.time;
  EXPECT_LE(lines.back().time, 13.6);
  EXPECT_EQ(zelvo("--input '" + kDefaultRecording + "'").out, first.out);
}

TEST_F(ZelvoProgramTest, ResampledStereoCopiesReadTheSame) {
  expectOpenStrings(zelvo("--input '" + convertedCopy("strings.flac", kAudioFileFLACType, 48000).string() + "'"));
  expectOpenStrings(zelvo("--input '" + convertedCopy("strings.wav", kAudioFileWAVEType, 22050).string() + "'"));
}

TEST_F(ZelvoProgramTest, ConcertPitchOptionIsStoredAndShiftsTheCents) {
  const Outcome run = zelvo("--a4 442 --input '" + kDefaultRecording + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[1].first, "A2");
  EXPECT_NEAR(notes[1].second, 4 - 7.85, 1.5);
  // Kept for the next run, as the settings page would keep it.
  EXPECT_EQ(zelvo("--input '" + kDefaultRecording + "'").out, run.out);
}

TEST_F(ZelvoProgramTest, NotationOptionChangesTheNoteNames) {
  const Outcome run = zelvo("--notation German --transposition 0 --input '" + kDefaultRecording + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[4].first, "H3");
}

TEST_F(ZelvoProgramTest, HelpAndMistakes) {
  const Outcome help = zelvo("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zelvo"), std::string::npos);
  EXPECT_NE(help.out.find("Equal Temperament"), std::string::npos);
  EXPECT_TRUE(help.err.empty()) << help.err;

  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--input '" + (dir_ / "absent.wav").string() + "'", 1, "absent.wav"},
      {"--input '" + kDefaultRecording + ".txt'", 1, "cannot read"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"--input", 2, "needs a value"},
      {"--a4 500", 2, "390 to 490"},
      {"--a4 abc", 2, "390 to 490"},
      {"--transposition 1.5", 2, "whole semitones"},
      {"stray", 2, "unexpected argument"},
      {"--temperament Nonesuch --input '" + kDefaultRecording + "'", 1, "no temperament is called \"Nonesuch\""},
      {"--notation Klingon --input '" + kDefaultRecording + "'", 1, "no notation is called \"Klingon\""},
  };
  for (const Case& c : cases) {
    const Outcome run = zelvo(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.args;
  }
  // A file that is not audio.
  std::ofstream(dir_ / "notes.wav") << "these are not samples";
  const Outcome bad = zelvo("--input '" + (dir_ / "notes.wav").string() + "'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("notes.wav"), std::string::npos) << bad.err;
}

}  // namespace
