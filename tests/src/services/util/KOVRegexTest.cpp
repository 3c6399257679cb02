/*
 * Pins how the regex helpers extract groups, test for a match and replace text. Extraction returns
 * one flat list, the groups of the first match followed by those of the next. A pattern that does
 * not compile gives an empty optional from extraction and replacement, and false from matching, so
 * callers need no exception handling for it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/util/KOVRegex.h"

TEST(KOVRegexTest, ExtractsTheGroupsOfEveryMatch) {
  auto groups = KOVRegex::stringsByExtractingGroupsUsingRegexPattern("a=1, b=2", "(\\w)=(\\d)");
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (std::vector<std::string>{"a", "1", "b", "2"}));

  // A pattern without groups adds nothing; a group that took no part gives "".
  EXPECT_EQ(*KOVRegex::stringsByExtractingGroupsUsingRegexPattern("aaa", "a"), std::vector<std::string>{});
  EXPECT_EQ(*KOVRegex::stringsByExtractingGroupsUsingRegexPattern("x", "(y)?(x)"), (std::vector<std::string>{"", "x"}));
  EXPECT_FALSE(KOVRegex::stringsByExtractingGroupsUsingRegexPattern("x", "(x"));

  // The store link the application delegate takes apart.
  auto id = KOVRegex::stringsByExtractingGroupsUsingRegexPattern("https://store.example/app/id123456?mt=8", "id(\\d+)");
  EXPECT_EQ(*id, std::vector<std::string>{"123456"});
}

TEST(KOVRegexTest, FlagsAndBadPatterns) {
  EXPECT_FALSE(KOVRegex::matchesPatternRegexPattern("abc", "(ab"));
  EXPECT_FALSE(KOVRegex::matchesPatternRegexPattern("ABC", "b"));
  // The third argument ignores case; the fourth, used two lines below, lets a dot match a line
  // break. Both are off by default.
  EXPECT_TRUE(KOVRegex::matchesPatternRegexPattern("ABC", "b", true));
  EXPECT_FALSE(KOVRegex::matchesPatternRegexPattern("a\nb", "a.b"));
  EXPECT_TRUE(KOVRegex::matchesPatternRegexPattern("a\nb", "a.b", false, true));

  // The sharp and flat signs take several bytes in UTF-8, yet the single dot must match each as
  // one character; matched byte by byte, the digit would not follow and nothing would be replaced.
  // The template then puts group 3 before group 1.
  EXPECT_EQ(KOVRegex::stringByReplacingRegexPattern("C♯4 D♭5", "([A-G])(.)(\\d)", "$3$1"), "4C 5D");
  EXPECT_EQ(KOVRegex::stringByReplacingRegexPattern("Hello", "l", "L"), "HeLLo");
  EXPECT_EQ(KOVRegex::stringByReplacingRegexPattern("HELLO", "l", "_", true), "HE__O");
  // Empty text is valid input and gives an empty string, which differs from the empty optional of
  // a bad pattern.
  EXPECT_EQ(KOVRegex::stringByReplacingRegexPattern("", "x", "y"), "");
  EXPECT_FALSE(KOVRegex::stringByReplacingRegexPattern("abc", "[", "x"));
}

// The edge cases the library's users rely on, one table.
TEST(KOVRegexTest, EdgeCases) {
  using Groups = std::optional<std::vector<std::string>>;
  const struct {
    const char* text;
    const char* pattern;
    bool oneLine;
    // An empty list does not tell whether the text matched: the two a.b rows both give one, with
    // matches false in the first and true in the second. Only a pattern that does not compile
    // gives nullopt.
    Groups groups;
    bool matches;
  } cases[] = {
      {"id1 id22", "id(\\d+)", false, std::vector<std::string>{"1", "22"}, true},  // every match
      {"a", "(a)(b)?", false, std::vector<std::string>{"a", ""}, true},           // a group that took no part
      {"abc", "(", false, std::nullopt, false},                                      // does not compile
      {"a\nb", "a.b", false, std::vector<std::string>{}, false},
      {"a\nb", "a.b", true, std::vector<std::string>{}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KOVRegex::stringsByExtractingGroupsUsingRegexPattern(c.text, c.pattern, false, c.oneLine), c.groups)
        << c.pattern;
    EXPECT_EQ(KOVRegex::matchesPatternRegexPattern(c.text, c.pattern, false, c.oneLine), c.matches) << c.pattern;
  }
  EXPECT_EQ(KOVRegex::stringByReplacingRegexPattern("ab-cd", "(\\w+)-(\\w+)", "$2-$1"), "cd-ab");
  EXPECT_FALSE(KOVRegex::stringByReplacingRegexPattern("abc", "(", "x"));
}
