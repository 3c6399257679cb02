#pragma once
// Index-based string operations in the manner of other languages' string
// classes: character at, index of, last index of, substring from-to, split,
// trim. Strings are UTF-8; indices count UTF-16 code units, so that a note
// name such as "C♯" has two characters, and -1 means "not found".
//
// Where an index must lie within the string (see each operation) an index
// outside it throws std::out_of_range.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace StringWrapper {

// The code unit at the index; throws when the index is not within the string.
char16_t charAt(std::string_view s, int32_t index);

// -1, 0 or 1, comparing code units; the second form folds case first.
int32_t compareTo(std::string_view s, std::string_view other);
int32_t compareToIgnoreCase(std::string_view s, std::string_view other);

// An empty needle is never contained.
bool contains(std::string_view s, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool equals(std::string_view s, std::string_view other);
bool equalsIgnoreCase(std::string_view s, std::string_view other);

// First index at or after `from` holding c; -1 when `from` is not below the
// length or c does not occur. A negative `from` throws.
int32_t indexOfChar(std::string_view s, char16_t c, int32_t from = 0);
// First occurrence within [from, length); -1 when none or the needle is
// empty. `from` must lie within 0 to the length.
int32_t indexOfString(std::string_view s, std::string_view needle, int32_t from = 0);
// Last index holding c, searching from min(from, length - 1) down to 0.
int32_t lastIndexOfChar(std::string_view s, char16_t c, int32_t from = INT32_MAX);
// Last occurrence lying within [0, end); `end` must lie within 0 to the
// length (the one-argument form searches the whole string).
int32_t lastIndexOfString(std::string_view s, std::string_view needle);
int32_t lastIndexOfString(std::string_view s, std::string_view needle, int32_t end);

// The characters [from, to); "" when to <= from; otherwise both must lie
// within the string.
std::string substringFromIndex(std::string_view s, int32_t from, int32_t to);

std::string toLowerCase(std::string_view s);
std::string toUpperCase(std::string_view s);
// Without leading and trailing white space and line breaks.
std::string trim(std::string_view s);
// Every occurrence of target replaced; an empty target changes nothing.
std::string replaceAll(std::string_view s, std::string_view target, std::string_view replacement);
// The pieces between separators, empty ones included; the whole string when
// the separator is empty.
std::vector<std::string> split(std::string_view s, std::string_view separator);
bool isEmpty(std::string_view s);

// The decimal number the text starts with: leading white space, an
// optional sign, digits with at most one point; 0 when there is none (an
// empty text, a lone sign or point, a letter first). Nothing else counts:
// no exponent, no "inf" or "nan", no hexadecimal. A number too large for a
// double gives the largest finite one of its sign, one too small 0.
double leadingDecimal(std::string_view s);

// Conversions shared with the regular-expression helpers. Invalid UTF-8
// becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
std::string toUtf8(std::u16string_view s);

}  // namespace StringWrapper
