/*
 * Converts between XCUParameters and URL query text and reads leading integers, for the manager's
 * outgoing and incoming URLs.
 */
#include "services/iac/XCUExtensions.h"

#include <limits>

#include "foundation/TextEncoding.h"
#include "networking/NKHTTPRequestSerializer.h"
#include "sys/Uuid.h"

namespace XCUExtensions {
std::string stringWithUUID() { return plat::makeUUIDString(); }

XCUParameters parseURLParams(std::string_view query) {
  XCUParameters params;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
      if (auto value = stringByReplacingPercentEscapes(piece.substr(equals + 1)))
        params.set(std::string(piece.substr(0, equals)), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::string stringByAppendingURLParams(std::string_view url, const XCUParameters& params) {
  std::string out(url);
  if (out.find('?') == std::string::npos) {
    out += '?';
  } else if (out.empty() || out.back() != '&') {
    out += '&';
  }
  for (const auto& [key, value] : params) {
    out += key;
    out += '=';
    out += value.isString() ? NKEscapeQueryStringValue(value.stringValue(), "UTF-8") : NKDescription(value);
    out += '&';
  }
  return out;
}

std::optional<std::string> stringByReplacingPercentEscapes(std::string_view text) {
  // All bytes are decoded before the text is checked, since one character may span several
  // escapes, as in "%C3%A9".
  const auto bytes = plat::strictPercentDecoded(text);
  if (!bytes) return std::nullopt;
  return plat::decodeText(*bytes, "UTF-8");
}

int64_t integerValue(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\n\r\v\f");
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  // Counted as a negative number, whose range is the larger one.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the arithmetic cannot overflow. At -922337203685477580 a digit
    // 8 still fits and gives the minimum exactly, while a 9 stops at the limit.
    if (value < (kMin + digit) / 10) {
      value = kMin;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" returns the maximum instead
  // of being negated.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

}  // namespace XCUExtensions
