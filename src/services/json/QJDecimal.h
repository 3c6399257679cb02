#pragma once
// Exact JSON numbers over plat::Value, which has no decimal type.
//
// A parsed number becomes an integer when it has neither fraction nor
// exponent and fits 64 bits, a real when the nearest double, written in its
// shortest form, is the same number (0.1, 1e22), and otherwise a decimal: a
// data value holding a fixed tag and the number's text, so that
// 12345678901234567890 is written back digit for digit. A decimal is an
// integer of at most kMaxDigits significant digits times a power of ten from
// kMinExponent to kMaxExponent; a number beyond that cannot be held.

#include <optional>
#include <string_view>

#include "foundation/Value.h"

class QJDecimal {
 public:
  static constexpr size_t kMaxDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;

  // The value for the text of a JSON number, as above; nullopt when the text
  // is not a JSON number or the number cannot be held.
  static std::optional<plat::Value> numberWithText(std::string_view text);
  // The number's text when the value is a decimal, else nullopt.
  static std::optional<std::string_view> text(const plat::Value& value);
};
