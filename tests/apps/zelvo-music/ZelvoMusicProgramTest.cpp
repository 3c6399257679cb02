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
      // The bass sounds on the first string played, here the G string.
      {{"fingering", "--ukulele", "C"}, "5 4 3 3  first fret 3  barre strings 3-4"},
      {{"fingering", "C", "--ukulele"}, "5 4 3 3  first fret 3  barre strings 3-4"},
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
  };
  for (const auto& args : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("zelvo-music: ", 0), 0u) << o.err;
  }
}

TEST(ZelvoMusicProgramTest, SaysSoWhenAChordHasNoFingering) {
  const Outcome o = run({"fingering", "--ukulele", "C9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "zelvo-music: no fingering for C9 on the ukulele\n");
}

}  // namespace
