/*
 * Checks that printf-style formatting returns the complete text as a string, for short, empty and
 * long results.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Format.h"

TEST(FormatTest, TextsComeOutWholeWhateverTheirLength) {
  // With the angle brackets added, the longest expected result is 302 characters.
  const std::string longWord(300, 'x');
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {plat::format("%2.1f Hz", 440.04), "440.0 Hz"},
      {plat::format("C%d", 4), "C4"},
      {plat::format("%s%s%d", "A", "#", 3), "A#3"},
      {plat::format("%%"), "%"},
      {plat::format("%s", ""), ""},
      // Longer than any fixed buffer a caller might have used.
      {plat::format("<%s>", longWord.c_str()), "<" + longWord + ">"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}
