/*
 * Pins down how the string helpers behave at their edges. Text goes in as UTF-8, but positions are
 * counted in UTF-16 code units, so an index is not a byte offset. A search that finds nothing
 * answers -1, while a position outside the text mostly throws; an empty search text or separator
 * matches nothing. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "app/StringWrapper.h"

using namespace StringWrapper;

TEST(StringWrapperTest, IndicesCountUtf16CodeUnits) {
  // "♯" is three bytes in UTF-8 but one character.
  EXPECT_EQ(charAt("C♯D", 1), u'♯');
  // D is the fifth byte of the text but the third code unit, hence index 2.
  EXPECT_EQ(charAt("C♯D", 2), u'D');
  EXPECT_EQ(indexOfChar("C♯D", u'D'), 2);
  EXPECT_EQ(indexOfString("C♯/D♭", "D"), 3);
  // The end is exclusive: units 3 and 4 are taken, which are D and ♭.
  EXPECT_EQ(substringFromIndex("C♯/D♭", 3, 5), "D♭");
}

TEST(StringWrapperTest, SearchesAnswerMinusOneWhenNotFound) {
  struct Case {
    int32_t got;
    int32_t want;
  } cases[] = {
      {indexOfChar("abc", u'c', 3), -1},  // start equal to the length
      {indexOfChar("abcab", u'b', 2), 4},
      {indexOfChar("abc", u'z'), -1},
      {lastIndexOfChar("abcab", u'a', 4), 3},
      {lastIndexOfChar("abcab", u'a', 2), 0},
      {lastIndexOfChar("abcab", u'z', 4), -1},
      {lastIndexOfChar("abcab", u'b'), 4},
      {lastIndexOfChar("abcab", u'b', 100), 4},
      {lastIndexOfChar("", u'a'), -1},
      {indexOfString("abcab", "ab", 1), 3},
      {indexOfString("abcab", "x"), -1},
      {indexOfString("abc", ""), -1},
      {lastIndexOfString("abcab", "ab"), 3},
      {lastIndexOfString("abcab", "ab", 4), 0},  // the second "ab" ends past 4
      {lastIndexOfString("abcab", "ab", 5), 3},
      {lastIndexOfString("abcab", "zz"), -1},
      {compareTo("a", "b"), -1},
      {compareTo("b", "a"), 1},
      {compareTo("a", "a"), 0},
      {compareToIgnoreCase("ABC", "abc"), 0},
      {compareToIgnoreCase("abd", "ABC"), 1},
  };
  // The case number is printed because the table holds only results, so a failure would not show
  // which call was wrong.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(StringWrapperTest, IndicesOutsideTheStringThrow) {
  EXPECT_THROW(charAt("abc", 3), std::out_of_range);
  EXPECT_THROW(charAt("abc", -1), std::out_of_range);
  EXPECT_THROW(indexOfChar("abc", u'a', -1), std::out_of_range);
  EXPECT_THROW(indexOfString("abc", "a", 4), std::out_of_range);
  // Here the bound may not pass the length, whereas lastIndexOfChar above accepts a start of 100
  // and searches from the end.
  EXPECT_THROW(lastIndexOfString("abc", "a", 4), std::out_of_range);
  EXPECT_THROW(substringFromIndex("abc", 1, 4), std::out_of_range);
  EXPECT_THROW(substringFromIndex("abc", -1, 2), std::out_of_range);
  // A start equal to the end gives an empty text, not an error.
  EXPECT_EQ(substringFromIndex("abcdef", 3, 3), "");
  EXPECT_EQ(substringFromIndex("abc", 5, 1), "");  // to <= from never looks at the string
}

TEST(StringWrapperTest, WholeStringOperations) {
  EXPECT_EQ(trim(" \t Line In\r\n"), "Line In");
  EXPECT_EQ(trim("\u00a0x\u2003"), "x");  // no-break and em spaces
  EXPECT_EQ(trim("   "), "");
  // Upper-casing can lengthen a text, as ß becomes two letters, so indices taken before it may not
  // fit the result.
  EXPECT_EQ(toUpperCase("straße"), "STRASSE");
  EXPECT_EQ(toLowerCase("ÀB"), "àb");
  EXPECT_TRUE(equalsIgnoreCase("Sol♯", "SOL♯"));
  EXPECT_FALSE(equals("a", "A"));
  EXPECT_EQ(replaceAll("C♯/D♯", "♯", ""), "C/D");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  // Two separators in a row keep the empty piece between them, so the pieces hold their positions.
  EXPECT_EQ(split("C/C♯//D", "/"), (std::vector<std::string>{"C", "C♯", "", "D"}));
  // An empty text still gives one piece, so the list is not empty.
  EXPECT_EQ(split("", "/"), (std::vector<std::string>{""}));
  EXPECT_EQ(split("ab", ""), (std::vector<std::string>{"ab"}));
  EXPECT_TRUE(contains("E♭", "♭"));
  // This agrees with indexOfString, which answers -1 for an empty search text.
  EXPECT_FALSE(contains("E", ""));
  EXPECT_TRUE(startsWith("Input 1", "Input"));
  EXPECT_TRUE(endsWith("Input 1", " 1"));
  EXPECT_TRUE(isEmpty(""));
  EXPECT_FALSE(isEmpty(" "));
}

TEST(StringWrapperTest, LeadingDecimalReadsOnlyASignedDecimalPrefix) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops at the first character that cannot continue the number: the second point ends
  // "1.2.3" at 1.2, and the x ends "0x1A" at 0. A sign has to touch its digits, so "- 3" gives 0.
  const Case cases[] = {
      {"12.34", 12.34}, {"  -7.5 cents", -7.5}, {"+3", 3},     {"\u00a04", 4},  // no-break space first
      {"1.2.3", 1.2},   {"-.5", -0.5},          {".", 0},      {"-", 0},
      {"", 0},          {"a5", 0},              {"5a", 5},     {"1e3", 1},  // no exponent
      {"inf", 0},       {"nan", 0},             {"0x1A", 0},   {"- 3", 0},
      {"٣", 0},  // a digit of another script is no number here
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(leadingDecimal(c.text), c.value) << '"' << c.text << '"';
  // Past a double's range: the largest finite number, never infinity; far below it, zero.
  EXPECT_EQ(leadingDecimal("-" + std::string(400, '9')), -std::numeric_limits<double>::max());
  // The value is 1e-401, far below the smallest double above zero, which is about 4.9e-324.
  EXPECT_EQ(leadingDecimal("0." + std::string(400, '0') + "1"), 0);
}
