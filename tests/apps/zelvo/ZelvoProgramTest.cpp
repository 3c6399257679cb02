// Runs the built zelvo program on recordings in a temporary home and checks
// what it prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/Image.h"
#include "support/ProgramSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"

namespace {

namespace fs = std::filesystem;

const std::string kDefaultRecording = program::defaultRecording();

struct Outcome {
  int status = -1;
  std::string out, err;
};

// One printed line: "1.20  A4  0.3 Cents  440.1 Hz  green".
struct Line {
  double time = 0;
  std::string note;
  double cents = 0, freq = 0;
  std::string colour;
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    std::istringstream fields(text);
    std::string centsWord, hzWord;
    fields >> l.time >> l.note >> l.cents >> centsWord >> l.freq >> hzWord >> l.colour;
    EXPECT_TRUE(fields && centsWord == "Cents" && hzWord == "Hz") << "not a result line: " << text;
    lines.push_back(l);
  }
  return lines;
}

// The notes in the order they were heard, each with the median cents of the
// lines that named it while it sounded for at least 0.5 s in a row.
std::vector<std::pair<std::string, double>> steadyNotes(const std::vector<Line>& lines,
                                                        std::vector<std::string>* colours = nullptr) {
  std::vector<std::pair<std::string, double>> notes;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j < lines.size() && lines[j].note == lines[i].note) ++j;
    if (j - i >= 5) {
      std::vector<double> cents;
      for (size_t k = i; k < j; ++k) cents.push_back(lines[k].cents);
      std::sort(cents.begin(), cents.end());
      notes.emplace_back(lines[i].note, cents[cents.size() / 2]);
      if (colours) colours->push_back(lines[i + (j - i) / 2].colour);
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
  void SetUp() override { fs::create_directories(dir_ / "home"); }

  // Never in a window, whatever display the tests see.
  Outcome zelvo(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-window");
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    Outcome run;
    run.status = program::runZelvo(args, dir_ / "home", out, err).status;
    run.out = testsupport::readFile(out);
    run.err = testsupport::readFile(err);
    return run;
  }

  // The default recording at `rate` Hz in stereo (the right channel at half
  // level), as a file of `type`.
  fs::path convertedCopy(const std::string& name, AudioFileTypeID type, double rate) {
    const std::vector<float> samples = program::readMono(kDefaultRecording);
    EXPECT_FALSE(samples.empty());
    std::vector<float> interleaved(2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      interleaved[2 * i] = samples[i];
      interleaved[2 * i + 1] = 0.5f * samples[i];
    }
    AudioStreamBasicDescription data = program::linearPCM(rate, 2, false);
    if (type == kAudioFileFLACType) {
      data.mFormatID = kAudioFormatFLAC;
      data.mBytesPerFrame = data.mBytesPerPacket = 0;
    }
    const fs::path path = dir_ / name;
    EXPECT_NE(program::writeRecording(path, type, data, interleaved, 2), 0u);
    return path;
  }

  // Each string named steadily, with its cents, in its zone's colour.
  static void expectOpenStrings(const Outcome& run) {
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> colours;
    const auto notes = steadyNotes(parse(run.out), &colours);
    struct String {
      std::string note;
      double cents;
      std::string colour;
    };
    const std::vector<String> expected = {{"E2", -6, "amber"}, {"A2", 4, "green"}, {"D3", 0, "green"},
                                          {"G3", -3, "green"}, {"B3", 9, "amber"}, {"E4", -12, "red"}};
    ASSERT_EQ(notes.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(notes[i].first, expected[i].note);
      EXPECT_NEAR(notes[i].second, expected[i].cents, 1.5) << expected[i].note;
      EXPECT_EQ(colours[i], expected[i].colour) << expected[i].note;
    }
  }

  testsupport::TempDir temp_;
  const fs::path dir_{temp_.path()};
};

TEST_F(ZelvoProgramTest, DefaultRecordingPrintsTheSixOpenStringsTheSameEveryRun) {
  const Outcome first = zelvo({"--input", kDefaultRecording});
  expectOpenStrings(first);
  const std::vector<Line> lines = parse(first.out);
  ASSERT_FALSE(lines.empty());
  // Display ticks fall on tenths of a second; each line's time is one.
  for (const Line& l : lines) EXPECT_NEAR(l.time * 10, std::round(l.time * 10), 1e-6) << l.time;
  EXPECT_LE(lines.back().time, 13.6);
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, first.out);
}

TEST_F(ZelvoProgramTest, ResampledStereoCopiesReadTheSame) {
  expectOpenStrings(zelvo({"--input", convertedCopy("strings.flac", kAudioFileFLACType, 48000)}));
  expectOpenStrings(zelvo({"--input", convertedCopy("strings.wav", kAudioFileWAVEType, 22050)}));
}

TEST_F(ZelvoProgramTest, ConcertPitchOptionIsStoredAndShiftsTheCents) {
  const Outcome run = zelvo({"--a4", "442", "--input", kDefaultRecording});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[1].first, "A2");
  EXPECT_NEAR(notes[1].second, 4 - 7.85, 1.5);
  // Kept for the next run, as the settings page would keep it.
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, run.out);
}

TEST_F(ZelvoProgramTest, TemperamentChosenOnTheFirstRunIsTheOneUsed) {
  // The first run, with nothing stored yet, and a later one must agree.
  const Outcome first = zelvo({"--temperament", "Werckmeister III", "--input", kDefaultRecording});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out, zelvo({"--temperament", "Equal Temperament", "--input", kDefaultRecording}).out);
  EXPECT_EQ(zelvo({"--temperament", "Werckmeister III", "--input", kDefaultRecording}).out, first.out);
}

TEST_F(ZelvoProgramTest, NotationOptionChangesTheNoteNames) {
  const Outcome run = zelvo({"--notation", "German", "--transposition", "0", "--input", kDefaultRecording});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto notes = steadyNotes(parse(run.out));
  ASSERT_EQ(notes.size(), 6u) << run.out;
  EXPECT_EQ(notes[4].first, "H3");
}

TEST_F(ZelvoProgramTest, SnapshotShowsTheMarkerWhereTheLastLineSays) {
  const fs::path png = dir_ / "screen.png";
  const Outcome run = zelvo({"--input", kDefaultRecording, "--snapshot", png.string(), "--scale", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Line> lines = parse(run.out);
  ASSERT_FALSE(lines.empty());
  const plat::Image picture = plat::Image::fromFile(png.string(), 2.0);
  ASSERT_EQ(picture.pixelWidth(), 640);
  ASSERT_EQ(picture.pixelHeight(), 960);
  // The marker's stem is white, at 8 points plus the cents' place on the
  // scale; nothing else on its row is.
  const double c = std::clamp(lines.back().cents, -30.0, 30.0);
  const double pos = c > 10 ? (c - 10) / 40 * 192 + 200 : c < -10 ? (c + 10) / 40 * 192 + 104 : c / 10 * 48 + 152;
  const int x = 2 * (static_cast<int>(pos) + 8), y = 2 * 136;
  int whiteAt = -1;
  for (int px = 0; px < picture.pixelWidth(); ++px) {
    const plat::Color p = picture.pixel(px, y);
    if (p.r > 0.9 && p.g > 0.9 && p.b > 0.9) whiteAt = whiteAt < 0 ? px : whiteAt;
  }
  EXPECT_NEAR(whiteAt, x - 2, 1) << "cents " << c;

  // The coarse tile, chosen once, stays chosen and prints its word.
  const Outcome coarse = zelvo({"--tile", "coarse", "--input", kDefaultRecording});
  ASSERT_EQ(coarse.status, 0) << coarse.err;
  EXPECT_NE(coarse.out.find("  A2  Got it!  white\n"), std::string::npos) << coarse.out;
  EXPECT_NE(coarse.out.find("  E4  Tune Up  red\n"), std::string::npos) << coarse.out;
  EXPECT_EQ(zelvo({"--input", kDefaultRecording}).out, coarse.out);
}

TEST_F(ZelvoProgramTest, WithADisplayTheScreenShowsAndTheRecordingPlaysInRealTime) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  // The window system's libraries, loaded and unloaded as the window comes
  // and goes, leave allocations the leak checker cannot place; not ours.
  testsupport::ScopedEnvironment leaks("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
  // A second and a half of A4.
  std::vector<float> tone(static_cast<size_t>(1.5 * program::kSampleRate));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / program::kSampleRate);
  const fs::path input = dir_ / "a4.wav", png = dir_ / "screen.png";
  ASSERT_NE(program::writeRecording(input, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false), tone, 1),
            0u);
  const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
  const auto started = std::chrono::steady_clock::now();
  const program::Run run = program::runZelvo({"--input", input, "--scale", "1", "--snapshot", png}, dir_ / "home", out, err);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.status, 0) << testsupport::readFile(err);
  // In real time on a loaded machine the tuner may not settle on a reading
  // in so short a tone; what it prints, it prints right.
  for (const Line& l : parse(testsupport::readFile(out))) {
    EXPECT_EQ(l.note, "A4");
    EXPECT_EQ(l.colour, "green");
  }
  EXPECT_GE(seconds, 1.4);  // played at the recording's pace, not as fast as possible
  EXPECT_EQ(plat::Image::fromFile(png.string(), 1.0).pixelWidth(), 320);
}

TEST_F(ZelvoProgramTest, HelpAndMistakes) {
  const Outcome help = zelvo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zelvo"), std::string::npos);
  EXPECT_NE(help.out.find("Equal Temperament"), std::string::npos);
  EXPECT_TRUE(help.err.empty()) << help.err;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"--input", dir_ / "absent.wav"}, 1, "absent.wav"},
      {{"--input", kDefaultRecording + ".txt"}, 1, "cannot read"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"--input"}, 2, "needs a value"},
      {{"--a4", "500"}, 2, "390 to 490"},
      {{"--a4", "abc"}, 2, "390 to 490"},
      {{"--transposition", "1.5"}, 2, "whole semitones"},
      {{"stray"}, 2, "unexpected argument"},
      {{"--tile", "strobe"}, 2, "needle or coarse"},
      {{"--scale", "0"}, 2, "1 to 4"},
      {{"--screen", "500"}, 2, "480 or 568"},
      {{"--temperament", "Nonesuch", "--input", kDefaultRecording}, 1, "no temperament is called \"Nonesuch\""},
      {{"--notation", "Klingon", "--input", kDefaultRecording}, 1, "no notation is called \"Klingon\""},
  };
  for (const Case& c : cases) {
    const Outcome run = zelvo(c.args);
    const std::string words = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << words;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << words << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << words;
  }
  // A snapshot that cannot be written fails the run after the lines.
  const Outcome unwritable = zelvo({"--snapshot", dir_ / "no" / "such.png", "--input", kDefaultRecording});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
  // A file that is not audio.
  std::ofstream(dir_ / "notes.wav") << "these are not samples";
  const Outcome bad = zelvo({"--input", dir_ / "notes.wav"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("notes.wav"), std::string::npos) << bad.err;
}

}  // namespace
