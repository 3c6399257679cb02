#pragma once
// Text ordering and grouping in the user's language (the first of
// preferredLanguages()): a case-insensitive comparison that puts accented
// letters where a reader of that language expects them, an indexed
// collation that sorts names into lettered sections ("A" … "Z", "#" for
// the rest, in English), title case and numbers with grouped thousands.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Negative, 0 or positive as `a` sorts before, with or after `b`, case
// ignored. UTF-8 text.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// The same comparison with the user's language fixed now: for sorting many
// texts, it skips looking the language up on every call.
std::function<int(std::string_view, std::string_view)> localizedCaseInsensitiveComparator();

// The alphabet of a language cut into sections. Immutable once made, so
// one collation may be shared between threads.
class IndexedCollation {
 public:
  // The collation of the user's language now; the same object while the
  // language stays.
  static std::shared_ptr<const IndexedCollation> current();
  // For a language tag ("en", "sv-SE"); an unknown one gives the root
  // alphabet.
  explicit IndexedCollation(const std::string& languageTag);
  ~IndexedCollation();
  IndexedCollation(const IndexedCollation&) = delete;
  IndexedCollation& operator=(const IndexedCollation&) = delete;

  const std::string& languageTag() const { return tag_; }
  // Every section's title, in order; the last one ("#") takes what falls
  // outside the alphabet.
  const std::vector<std::string>& sectionTitles() const { return titles_; }
  // The titles shown in a table's index bar.
  const std::vector<std::string>& sectionIndexTitles() const { return titles_; }
  // The section a text belongs in.
  int64_t sectionForString(std::string_view text) const;
  // The section an index-bar title at `index` jumps to (-1 outside).
  int64_t sectionForSectionIndexTitleAtIndex(int64_t index) const;

 private:
  struct Impl;
  std::string tag_;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> titles_;
  std::vector<int64_t> bucketSection_;  // ICU bucket → our section
};

// Upper case by the rules common to every language ("ß" gives "SS").
std::string upperCased(std::string_view text);
// Each word's first letter upper-cased and the rest lower-cased, by the
// rules of the user's language.
std::string localizedTitleCase(std::string_view text);
// The number with the user's language's grouping ("12,345" in English).
std::string localizedGroupedInteger(int64_t number);

}  // namespace plat
