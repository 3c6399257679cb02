/*
 * Runs ICU regular expressions over UTF-8 strings. Each function converts its input to UTF-16, has
 * compile build an expression bound to that text, and converts any resulting text back. The UTF-16
 * text is a local declared before the expression, so it is destroyed after it, as ICU's pointer
 * into it requires. No expression is kept between calls, so each call pays for compiling its
 * pattern.
 */
#include "services/util/KOVRegex.h"

#include "foundation/TextEncoding.h"

#include <unicode/uregex.h>

#include <memory>

namespace KOVRegex {

namespace {

std::u16string toUtf16(std::string_view s) { return plat::utf8ToUtf16(s); }
std::string toUtf8(std::u16string_view s) { return plat::utf16ToUtf8(s); }

struct RegexCloser {
  void operator()(URegularExpression* re) const { uregex_close(re); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

// A compiled pattern set on the text; null when the pattern does not compile.
// The text must outlive the expression: ICU keeps a pointer to it.
Regex compile(std::string_view pattern, const std::u16string& text, bool caseInsensitive, bool treatAsOneLine) {
  const std::u16string p = toUtf16(pattern);
  uint32_t flags = 0;
  if (caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (treatAsOneLine) flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  // Owned at once, so the early return after a failed uregex_setText still closes the expression.
  // ICU keeps its own copy of the pattern, so p may go when this function returns.
  Regex re(uregex_open(p.data(), static_cast<int32_t>(p.size()), flags, nullptr, &status));
  if (U_FAILURE(status)) return nullptr;
  uregex_setText(re.get(), text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return nullptr;
  return re;
}

}  // namespace

std::optional<std::string> stringByReplacingRegexPattern(std::string_view s, std::string_view pattern,
                                                         std::string_view templ, bool caseInsensitive,
                                                         bool treatAsOneLine) {
  const std::u16string text = toUtf16(s);
  Regex re = compile(pattern, text, caseInsensitive, treatAsOneLine);
  if (!re) return std::nullopt;
  const std::u16string t = toUtf16(templ);
  UErrorCode status = U_ZERO_ERROR;
  // First pass measures, second fills.
  const int32_t n = uregex_replaceAll(re.get(), t.data(), static_cast<int32_t>(t.size()), nullptr, 0, &status);
  // With no buffer to write to, an overflow status is the expected outcome and n is still the full
  // length; other failures are real.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // One unit more than the result leaves room for the terminator ICU writes. Replacing "b" by "xx"
  // in "abc" gives "axxc": n is 4, the buffer holds 5, and the resize below drops the extra unit.
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  status = U_ZERO_ERROR;
  uregex_reset(re.get(), 0, &status);
  uregex_replaceAll(re.get(), t.data(), static_cast<int32_t>(t.size()), out.data(), static_cast<int32_t>(out.size()),
                    &status);
  if (U_FAILURE(status)) return std::nullopt;  // a bad template, such as "$9" beyond the groups
  out.resize(static_cast<size_t>(n));
  return toUtf8(out);
}

std::optional<std::vector<std::string>> stringsByExtractingGroupsUsingRegexPattern(std::string_view s,
                                                                                   std::string_view pattern,
                                                                                   bool caseInsensitive,
                                                                                   bool treatAsOneLine) {
  const std::u16string text = toUtf16(s);
  Regex re = compile(pattern, text, caseInsensitive, treatAsOneLine);
  if (!re) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t groups = uregex_groupCount(re.get(), &status);
  std::vector<std::string> out;
  // Each call continues after the previous match. With no match the list comes back empty, which
  // differs from the nullopt of a pattern that does not compile.
  while (uregex_findNext(re.get(), &status) && U_SUCCESS(status)) {
    for (int32_t g = 1; g <= groups; ++g) {
      const int32_t start = uregex_start(re.get(), g, &status);
      const int32_t end = uregex_end(re.get(), g, &status);
      // ICU reports -1 for a group that took no part. The empty entry keeps the positions regular:
      // "(a)|(b)" on "ab" gives "a", "", "", "b".
      if (start < 0 || end < start) {
        out.emplace_back();
      } else {
        // The offsets count UTF-16 units, so the piece must be cut from text and not from s, where
        // one character may take several bytes.
        out.push_back(toUtf8(
            std::u16string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(end - start))));
      }
    }
  }
  return out;
}

bool matchesPatternRegexPattern(std::string_view s, std::string_view pattern, bool caseInsensitive,
                                bool treatAsOneLine) {
  const std::u16string text = toUtf16(s);
  Regex re = compile(pattern, text, caseInsensitive, treatAsOneLine);
  if (!re) return false;
  UErrorCode status = U_ZERO_ERROR;
  // uregex_find searches onward from index 0, so the match may begin anywhere; uregex_matches
  // would demand that the pattern cover the whole string.
  return uregex_find(re.get(), 0, &status) && U_SUCCESS(status);
}

}  // namespace KOVRegex
