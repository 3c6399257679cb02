#pragma once
// String helpers of the x-callback-url layer: new request ids, query
// parameters read from and written into URLs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/iac/XCUParameters.h"

namespace XCUExtensions {

// A new random UUID, upper case, 8-4-4-4-12 hexadecimal digits.
std::string stringWithUUID();

// The query's "&"-separated pieces that split at "=" into exactly two parts:
// the first is the key as it stands, the second the value with its percent
// escapes replaced (UTF-8). Pieces that are empty, have no "=" or more than
// one, or whose value does not decode to UTF-8 text are skipped; a later key
// replaces an earlier one's value.
XCUParameters parseURLParams(std::string_view query);

// The URL with "?" added when it holds none, else "&" unless it ends with
// one; then "key=value&" for every entry in order: the key as it stands, a
// string value percent-escaped as UTF-8 (all but ASCII letters, digits and
// "-._~"), any other value as its text ("2"). Ends with "?" or "&".
std::string stringByAppendingURLParams(std::string_view url, const XCUParameters& params);

// The text with every "%XY" escape replaced by its byte; nullopt for a
// broken escape or a result that is not UTF-8.
std::optional<std::string> stringByReplacingPercentEscapes(std::string_view text);

// The integer the text starts with, after spaces (an optional sign, then
// decimal digits; 0 when there are none; held at the 64-bit limits).
int64_t integerValue(std::string_view text);

}  // namespace XCUExtensions
