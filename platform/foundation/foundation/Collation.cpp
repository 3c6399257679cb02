/*
 * Compares, groups, re-cases and formats text through ICU, following the language that
 * preferredLanguages() lists first. A language tag becomes an ICU locale in localeFor, and text
 * passes between UTF-8 and ICU's own strings at the edges, except in comparisons, which read UTF-8
 * directly. Collators are cached by tag under a lock, while an IndexedCollation builds its tables
 * once in the constructor and only reads them afterwards. When ICU fails, the code falls back to
 * the root locale, byte order, the "#" section or plain digits.
 */
#include "foundation/Collation.h"

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

#include "foundation/Locale.h"

namespace plat {

namespace {

// Asked afresh on each call, so a changed language takes effect at the next call; an empty list
// counts as English.
std::string userLanguageTag() {
  std::vector<std::string> languages = preferredLanguages();
  return languages.empty() ? std::string("en") : languages.front();
}

icu::Locale localeFor(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus()) return icu::Locale::getRoot();
  return locale;
}

// Malformed UTF-8 turns into U+FFFD instead of failing. ICU lengths are 32-bit, so the text must
// fit in an int32_t.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Collators compare from any thread once made (their compare is const);
// one per language, kept for the process.
std::shared_ptr<const icu::Collator> collatorFor(const std::string& tag) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const icu::Collator>> collators;
  std::lock_guard guard(lock);
  // A new tag gets an empty slot here and the collator below. The lock is held throughout, so two
  // threads can't build the same one twice.
  auto& slot = collators[tag];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(localeFor(tag), status));
    if (U_FAILURE(status) || !c) {
      // ICU calls do nothing when handed a status that already failed, so it is cleared before the
      // second try.
      status = U_ZERO_ERROR;
      c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    c->setStrength(icu::Collator::SECONDARY);  // accents count, case does not
    slot = std::move(c);
  }
  return slot;
}

}  // namespace

namespace {
int compareWith(const icu::Collator& collator, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = collator.compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                             icu::StringPiece(b.data(), int32_t(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  return compareWith(*collatorFor(userLanguageTag()), a, b);
}

std::function<int(std::string_view, std::string_view)> localizedCaseInsensitiveComparator() {
  return [collator = collatorFor(userLanguageTag())](std::string_view a, std::string_view b) {
    return compareWith(*collator, a, b);
  };
}

struct IndexedCollation::Impl {
  std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> index;
};

IndexedCollation::IndexedCollation(const std::string& languageTag) : tag_(languageTag), impl_(new Impl) {
  UErrorCode status = U_ZERO_ERROR;
  icu::AlphabeticIndex builder(localeFor(languageTag), status);
  if (U_SUCCESS(status)) impl_->index.reset(builder.buildImmutableIndex(status));
  // Without an index the loop below is skipped: "#" becomes the only title and every text falls in
  // section 0.
  if (U_FAILURE(status)) impl_->index.reset();
  if (impl_->index) {
    int32_t count = impl_->index->getBucketCount();
    for (int32_t i = 0; i < count; ++i) {
      const icu::AlphabeticIndex::Bucket* bucket = impl_->index->getBucket(i);
      if (bucket->getLabelType() == U_ALPHAINDEX_NORMAL) {
        bucketSection_.push_back(int64_t(titles_.size()));
        titles_.push_back(utf8(bucket->getLabel()));
      } else {
        bucketSection_.push_back(-1);  // underflow, inflow, overflow: all "#"
      }
    }
  }
  int64_t rest = int64_t(titles_.size());
  titles_.push_back("#");
  // The "#" section's number is known only once all the labels are counted, hence the -1
  // placeholders. Buckets underflow, A, B, overflow give titles A, B, "#" and first the sections
  // -1, 0, 1, -1, which end as 2, 0, 1, 2.
  for (int64_t& s : bucketSection_) {
    if (s < 0) s = rest;
  }
}

IndexedCollation::~IndexedCollation() = default;

std::shared_ptr<const IndexedCollation> IndexedCollation::current() {
  static std::mutex lock;
  static std::shared_ptr<const IndexedCollation> shared;
  std::string tag = userLanguageTag();
  std::lock_guard guard(lock);
  // A language change replaces the shared collation; callers still holding the earlier one keep it
  // alive and unchanged.
  if (!shared || shared->languageTag() != tag) shared = std::make_shared<IndexedCollation>(tag);
  return shared;
}

int64_t IndexedCollation::sectionForString(std::string_view text) const {
  int64_t rest = int64_t(titles_.size()) - 1;
  if (!impl_->index) return rest;
  UErrorCode status = U_ZERO_ERROR;
  int32_t bucket = impl_->index->getBucketIndex(unicode(text), status);
  if (U_FAILURE(status) || bucket < 0 || size_t(bucket) >= bucketSection_.size()) return rest;
  return bucketSection_[size_t(bucket)];
}

// The index bar shows the section titles themselves, so a valid index is already its section.
int64_t IndexedCollation::sectionForSectionIndexTitleAtIndex(int64_t index) const {
  return index >= 0 && index < int64_t(titles_.size()) ? index : -1;
}

std::string upperCased(std::string_view text) {
  icu::UnicodeString s = unicode(text);
  // The root locale keeps the result independent of the user's language: "i" gives "I" even for a
  // Turkish user.
  s.toUpper(icu::Locale::getRoot());
  return utf8(s);
}

std::string localizedTitleCase(std::string_view text) {
  icu::UnicodeString s = unicode(text);
  // With a null break iterator ICU finds the word starts by the locale's own rules.
  s.toTitle(nullptr, localeFor(userLanguageTag()));
  return utf8(s);
}

std::string localizedGroupedInteger(int64_t number) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::number::NumberFormatter::withLocale(localeFor(userLanguageTag()))
                             .formatInt(number, status)
                             .toString(status);
  // Ungrouped digits, such as 12345, are the fallback.
  if (U_FAILURE(status)) return std::to_string(number);
  return utf8(s);
}

}  // namespace plat
