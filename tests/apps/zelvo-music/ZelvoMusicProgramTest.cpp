// The zelvo-music command line as a user runs it: what it prints, and what
// it refuses.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZelvoMusicProgram.h"

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = runZelvoMusic(args, out, err);
  return {status, out.str(), err.str()};
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ZelvoMusicProgramTest, PrintsTheNotesInversionAndNameOfAChord) {
  const Outcome o = run({"chord", "Cmaj7/B"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "notes: 71 72 76 79\ninversion: 3\nname: Bmaj7\n");
  EXPECT_EQ(o.err, "");
}

TEST(ZelvoMusicProgramTest, PrintsFingeringsBestFirst) {
  const struct {
    std::vector<std::string> args;
    const char* firstLine;
  } cases[] = {
      {{"fingering", "C"}, "x 3 2 0 1 0  first fret 1"},
      {{"fingering", "F"}, "1 3 3 2 1 1  first fret 1  barre strings 1-6"},
      {{"fingering", "--capo", "2", "D"}, "x 5 4 2 3 2  first fret 3"},
      // The open C: its fifth, G, sounds on the first string.
      {{"fingering", "--ukulele", "C"}, "0 0 0 3  first fret 3"},
      {{"fingering", "C", "--ukulele"}, "0 0 0 3  first fret 3"},
      // Five notes on four strings: without its fifth.
      {{"fingering", "--ukulele", "C9"}, "3 2 0 3  first fret 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(firstLine(o.out), c.firstLine);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_NE(run({"fingering", "C"}).out.find("\nx 3 2 0 1 3  first fret 1\n"), std::string::npos);
}

TEST(ZelvoMusicProgramTest, RefusesMistakesOnStandardError) {
  const std::vector<std::string> mistakes[] = {
      {},
      {"scale", "C"},
      {"chord"},
      {"chord", "H7"},
      {"chord", "CM7"},
      {"chord", "C/G/B"},
      {"chord", "Cmaj7/"},
      {"chord", "C", "G"},
      {"chord", "--ukulele", "C"},
      {"fingering", "--capo"},
      {"fingering", "--capo", "13", "C"},
      {"fingering", "--capo", "-1", "C"},
      {"fingering", "--capo", "2x", "C"},
      {"fingering", "--banjo", "C"},
      {"find", "60"},
      {"find", "60", "128"},
      {"find", "60", "E4"},
      {"transpose", "C"},
      {"transpose", "C", "two"},
      {"transpose", "X", "2"},
      {"transpose", "C", "2", "--key", "H"},
      {"transpose", "C", "2", "--key"},
  };
  for (const auto& args : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("zelvo-music: ", 0), 0u) << o.err;
  }
}

TEST(ZelvoMusicProgramTest, SaysSoWhenNothingIsFound) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"fingering", "--ukulele", "C13#11"}, "zelvo-music: no fingering for C13#11 on the ukulele\n"},
      {{"find", "60", "61", "62"}, "zelvo-music: no chord holds these notes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(ZelvoMusicProgramTest, NamesTheChordsOfPlayedNotes) {
  const Outcome o = run({"find", "60", "67"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "C5\nC\nCm\nCsus4\nCsus2\nFsus2/C\nGsus4/C\nG5/C\n");
  EXPECT_EQ(run({"find", "64", "67", "72"}).out, "C/E\nC5/E\n");
}

TEST(ZelvoMusicProgramTest, TransposesChordNames) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"transpose", "Bb7/D", "2"}, "C7/D\n"},
      {{"transpose", "Am", "-10"}, "Bm\n"},
      {{"transpose", "Gb", "0"}, "F#\n"},
      {{"transpose", "C", "1", "--key", "C"}, "Db\n"},
      {{"transpose", "--key", "C", "C7", "+2"}, "D7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

}  // namespace
