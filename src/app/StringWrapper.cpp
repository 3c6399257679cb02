/*
 * Index-based string operations over UTF-8 text. Where a position or a single character matters,
 * the text is converted to UTF-16, worked on in code units and, if a string is the result,
 * converted back. Tests and edits that involve no position, such as contains, split and
 * replaceAll, search the UTF-8 bytes directly. Case mapping, case folding and white space come
 * from ICU. Nothing is kept between calls, so they can come in any order.
 */
#include "app/StringWrapper.h"

#include "foundation/TextEncoding.h"

#include <charconv>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <stdexcept>

namespace StringWrapper {

namespace {

int32_t length16(std::u16string_view s) { return static_cast<int32_t>(s.size()); }

// u16string::compare and ICU promise only the sign of their result, while the header promises
// exactly -1, 0 or 1.
int32_t sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Does not return, so callers may cast the index to size_t right after the check.
[[noreturn]] void outOfRange(const char* operation, int32_t index, size_t length) {
  throw std::out_of_range(std::string(operation) + ": index " + std::to_string(index) + " beyond bounds [0, " +
                          std::to_string(length) + "]");
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Tries a buffer as long as the input first and repeats the call only when ICU reports that the
// result needs more room.
std::string mapCase(std::string_view s, CaseMap map) {
  const std::u16string in = toUtf16(s);
  std::u16string out(in.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the same answer on every machine.
  int32_t n = map(reinterpret_cast<UChar*>(out.data()), length16(out), reinterpret_cast<const UChar*>(in.data()),
                  length16(in), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // some letters grow (ß → SS)
    // On overflow ICU still returns the full length needed: upper-casing "ß" has one unit of room
    // and gives n = 2, so the second call fits.
    out.assign(static_cast<size_t>(n), u'\0');
    // ICU functions return at once when entered with a failure status, so the overflow must be
    // cleared before the retry.
    status = U_ZERO_ERROR;
    n = map(reinterpret_cast<UChar*>(out.data()), length16(out), reinterpret_cast<const UChar*>(in.data()),
            length16(in), "", &status);
  }
  // Text that cannot be mapped comes back unchanged. A result that fills the buffer exactly leaves
  // only a "not terminated" warning, which U_FAILURE does not count.
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<size_t>(n));
  return toUtf8(out);
}

}  // namespace

std::u16string toUtf16(std::string_view s) { return plat::utf8ToUtf16(s); }

std::string toUtf8(std::u16string_view s) { return plat::utf16ToUtf8(s); }

char16_t charAt(std::string_view s, int32_t index) {
  const std::u16string u = toUtf16(s);
  // The length itself is refused too: "C♯" accepts 0 and 1.
  if (index < 0 || index >= length16(u)) outOfRange("charAt", index, u.size());
  return u[static_cast<size_t>(index)];
}

int32_t compareTo(std::string_view s, std::string_view other) { return sign(toUtf16(s).compare(toUtf16(other))); }

int32_t compareToIgnoreCase(std::string_view s, std::string_view other) {
  const std::u16string a = toUtf16(s), b = toUtf16(other);
  UErrorCode status = U_ZERO_ERROR;
  // Full case folding, so "straße" and "STRASSE" compare as 0.
  return sign(u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), length16(a),
                               reinterpret_cast<const UChar*>(b.data()), length16(b), U_FOLD_CASE_DEFAULT, &status));
}

bool contains(std::string_view s, std::string_view needle) {
  // find would report an empty needle at position 0, hence the separate test.
  return !needle.empty() && s.find(needle) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool equals(std::string_view s, std::string_view other) { return s == other; }

// Lower-cases both sides instead of folding them, so "straße" and "STRASSE" differ here although
// compareToIgnoreCase returns 0 for them.
bool equalsIgnoreCase(std::string_view s, std::string_view other) { return toLowerCase(s) == toLowerCase(other); }

int32_t indexOfChar(std::string_view s, char16_t c, int32_t from) {
  if (from < 0) outOfRange("indexOfChar", from, s.size());
  const std::u16string u = toUtf16(s);
  for (int32_t i = from; i < length16(u); ++i) {
    if (u[static_cast<size_t>(i)] == c) return i;
  }
  return -1;
}

int32_t indexOfString(std::string_view s, std::string_view needle, int32_t from) {
  const std::u16string u = toUtf16(s);
  if (from < 0 || from > length16(u)) outOfRange("indexOfString", from, u.size());
  // Comes after the range check, so a bad `from` throws even with an empty needle.
  if (needle.empty()) return -1;
  const size_t at = u.find(toUtf16(needle), static_cast<size_t>(from));
  return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t lastIndexOfChar(std::string_view s, char16_t c, int32_t from) {
  const std::u16string u = toUtf16(s);
  // The clamp lets the default INT32_MAX mean "from the last unit"; an empty string or a negative
  // `from` starts below 0 and gives -1.
  for (int32_t i = std::min(from, length16(u) - 1); i >= 0; --i) {
    if (u[static_cast<size_t>(i)] == c) return i;
  }
  return -1;
}

int32_t lastIndexOfString(std::string_view s, std::string_view needle) {
  return lastIndexOfString(s, needle, length16(toUtf16(s)));
}

int32_t lastIndexOfString(std::string_view s, std::string_view needle, int32_t end) {
  const std::u16string u = toUtf16(s);
  if (end < 0 || end > length16(u)) outOfRange("lastIndexOfString", end, u.size());
  const std::u16string n = toUtf16(needle);
  if (n.empty() || n.size() > static_cast<size_t>(end)) return -1;
  // Cutting the view at `end` forces the whole match to lie before it: "ab" in "abab" with end 3
  // searches "aba" and gives 0, not 2.
  const size_t at = std::u16string_view(u).substr(0, static_cast<size_t>(end)).rfind(n);
  return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

std::string substringFromIndex(std::string_view s, int32_t from, int32_t to) {
  // Tested before the bounds, so an empty or reversed range gives "" even when its indices lie
  // outside the string.
  if (to <= from) return {};
  const std::u16string u = toUtf16(s);
  if (from < 0) outOfRange("substringFromIndex", from, u.size());
  if (to > length16(u)) outOfRange("substringFromIndex", to, u.size());
  return toUtf8(std::u16string_view(u).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

std::string toLowerCase(std::string_view s) { return mapCase(s, u_strToLower); }
std::string toUpperCase(std::string_view s) { return mapCase(s, u_strToUpper); }

std::string trim(std::string_view s) {
  const std::u16string u = toUtf16(s);
  const int32_t n = length16(u);
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    // Reads a whole code point, one or two units, into c; begin advances only once c has proved to
    // be white space.
    U16_NEXT(u.data(), next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  // Stopping at begin keeps the two scans from crossing: text that is all white space ends as an
  // empty range.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U16_PREV(u.data(), 0, prev, c);
    if (!u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return toUtf8(std::u16string_view(u).substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string replaceAll(std::string_view s, std::string_view target, std::string_view replacement) {
  if (target.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  // The search resumes behind the match in the source, so inserted text is not searched again:
  // "aa" to "b" turns "aaa" into "ba".
  for (size_t at; (at = s.find(target, pos)) != std::string_view::npos; pos = at + target.size()) {
    out.append(s.substr(pos, at - pos)).append(replacement);
  }
  return out.append(s.substr(pos));
}

std::vector<std::string> split(std::string_view s, std::string_view separator) {
  if (separator.empty()) return {std::string(s)};
  std::vector<std::string> parts;
  size_t pos = 0;
  for (size_t at; (at = s.find(separator, pos)) != std::string_view::npos; pos = at + separator.size()) {
    parts.emplace_back(s.substr(pos, at - pos));
  }
  // The rest is added even when empty: "a//b/" split at "/" gives "a", "", "b", "", and an empty
  // text gives one empty piece.
  parts.emplace_back(s.substr(pos));
  return parts;
}

bool isEmpty(std::string_view s) { return s.empty(); }

// Collects the accepted characters in an ASCII buffer and parses that: " -3.5 Hz" leaves "3.5"
// with negative set and gives -3.5. "1e5" stops at the letter and gives 1.
double leadingDecimal(std::string_view s) {
  const std::u16string u = toUtf16(s);
  const int32_t n = static_cast<int32_t>(u.size());
  int32_t i = 0;
  while (i < n) {
    int32_t next = i;
    UChar32 c;
    U16_NEXT(u.data(), next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    i = next;
  }
  bool negative = false;
  if (i < n && (u[size_t(i)] == u'+' || u[size_t(i)] == u'-')) negative = u[size_t(i++)] == u'-';
  std::string number;  // digits and at most one point, in ASCII
  bool point = false, digits = false;
  for (; i < n; ++i) {
    const char16_t c = u[size_t(i)];
    if (c >= u'0' && c <= u'9') {
      number.push_back(static_cast<char>(c));
      digits = true;
    } else if (c == u'.' && !point) {
      number.push_back('.');
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  double v = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v, std::chars_format::fixed);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Too large when the whole part is not zero, else too small to show.
    const std::string_view whole = std::string_view(number).substr(0, number.find('.'));
    // from_chars leaves v untouched when out of range, so the whole part decides: 400 nines give
    // the largest double, "0." with 400 zeros and a 1 gives 0.
    v = whole.find_first_not_of('0') != std::string_view::npos ? std::numeric_limits<double>::max() : 0;
  }
  return negative ? -v : v;
}

}  // namespace StringWrapper
