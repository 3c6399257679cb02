/*
 * Checks language-aware text handling: case-insensitive ordering, the lettered sections of an
 * index, title and upper case, and grouped numbers. Results that depend on the user's language are
 * tested under a scope object that overrides the preferred languages for the process, while two of
 * the section tests name their language directly. The section tests place a string by asking for
 * its section number and then looking up the title at that position.
 */
#include "foundation/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/Locale.h"

namespace {

struct LanguageScope {
  explicit LanguageScope(std::string tag) { plat::setPreferredLanguagesOverride(std::vector<std::string>{tag}); }
  // Clears the override instead of restoring an earlier one, so when scopes overlap, the first to
  // end clears the override for both.
  ~LanguageScope() { plat::setPreferredLanguagesOverride(std::nullopt); }
};

TEST(Collation, CaseInsensitiveCompareOrdersAsAReaderExpects) {
  LanguageScope en("en-US");
  struct Case { const char* a; const char* b; int sign; };
  // Accents and case weigh less than letters: "émile" precedes "Eric" because m sorts before r,
  // and "ola" precedes "Ölaf" because it is the shorter of two equal beginnings.
  for (const Case& c : std::vector<Case>{{"apple", "APPLE", 0}, {"apple", "Banana", -1}, {"Zoe", "adam", 1},
                                         {"émile", "Eric", -1}, {"ola", "Ölaf", -1}, {"", "a", -1}}) {
    int r = plat::localizedCaseInsensitiveCompare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  std::vector<std::string> names{"zed", "Émile", "adam", "Bob", "eve"};
  std::sort(names.begin(), names.end(),
            [](auto& a, auto& b) { return plat::localizedCaseInsensitiveCompare(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"adam", "Bob", "Émile", "eve", "zed"}));
}

TEST(Collation, EnglishSectionsAreTheLettersAndARest) {
  plat::IndexedCollation c("en");
  // Twenty-six letters and the closing "#" section.
  ASSERT_EQ(c.sectionTitles().size(), 27u);
  EXPECT_EQ(c.sectionTitles().front(), "A");
  EXPECT_EQ(c.sectionTitles()[25], "Z");
  EXPECT_EQ(c.sectionTitles().back(), "#");
  EXPECT_EQ(c.sectionIndexTitles(), c.sectionTitles());
  struct Case { const char* text; const char* title; };
  // Accented letters join their base letter; digits and Greek have no English section and fall to
  // "#".
  for (const Case& k : std::vector<Case>{{"alice", "A"}, {"Émile", "E"}, {"zoë", "Z"}, {"42 Street", "#"},
                                         {"", "#"}, {"Ωmega", "#"}}) {
    int64_t s = c.sectionForString(k.text);
    ASSERT_GE(s, 0) << k.text;
    EXPECT_EQ(c.sectionTitles()[size_t(s)], k.title) << k.text;
  }
  EXPECT_EQ(c.sectionForSectionIndexTitleAtIndex(3), 3);
  // Valid positions run from 0 to 26, so 27 is one past the end.
  EXPECT_EQ(c.sectionForSectionIndexTitleAtIndex(27), -1);
}

TEST(Collation, SwedishKeepsItsOwnLettersAfterZ) {
  plat::IndexedCollation c("sv");
  auto& t = c.sectionTitles();
  auto z = std::find(t.begin(), t.end(), "Z");
  auto o = std::find(t.begin(), t.end(), "Ö");
  ASSERT_NE(o, t.end());
  // This also fails if "Z" is absent, since z would then be the end iterator.
  EXPECT_LT(z, o);
  EXPECT_EQ(t[size_t(c.sectionForString("örebro"))], "Ö");
}

TEST(Collation, CurrentFollowsTheUsersLanguage) {
  LanguageScope sv("sv-SE");
  auto a = plat::IndexedCollation::current();
  EXPECT_EQ(a, plat::IndexedCollation::current());
  EXPECT_EQ(a->languageTag(), "sv-SE");
  // Replaces the Swedish override while that scope is still alive, so current() has to notice the
  // change instead of returning its earlier collation.
  LanguageScope en("en");
  EXPECT_EQ(plat::IndexedCollation::current()->languageTag(), "en");
}

TEST(Collation, TitleCaseAndGroupedNumbers) {
  LanguageScope en("en-US");
  EXPECT_EQ(plat::localizedTitleCase("local BUSINESS"), "Local Business");
  // The sharp s becomes two letters, so upper-casing can lengthen a string.
  EXPECT_EQ(plat::upperCased("straße é"), "STRASSE É");
  EXPECT_EQ(plat::localizedTitleCase(""), "");
  EXPECT_EQ(plat::localizedGroupedInteger(12345), "12,345");
  EXPECT_EQ(plat::localizedGroupedInteger(7), "7");
  LanguageScope de("de-DE");
  EXPECT_EQ(plat::localizedGroupedInteger(1234567), "1.234.567");
}

}  // namespace
