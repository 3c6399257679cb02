#include "services/json/QJDecimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Never produced by JSON text, so a parsed data value is a decimal only
// when someone made it one.
constexpr std::string_view kTag{"\0QJDecimal\0", 11};

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A number as sign, significant digits (no leading or trailing zeros;
// empty for zero) and the power of ten of the last digit.
struct Normalized {
  bool negative = false;
  std::string_view intDigits, fracDigits;
  std::string digits;
  int64_t exponent = 0;
  bool hasFractionOrExponent = false;
};

// Splits JSON number text; false when it is not one.
bool normalize(std::string_view text, Normalized& n) {
  size_t i = 0;
  const size_t size = text.size();
  if (i < size && text[i] == '-') {
    n.negative = true;
    ++i;
  }
  const size_t intStart = i;
  if (i < size && text[i] == '0') {
    ++i;
  } else {
    while (i < size && isDigit(text[i])) ++i;
  }
  if (i == intStart) return false;
  n.intDigits = text.substr(intStart, i - intStart);
  if (i < size && text[i] == '.') {
    n.hasFractionOrExponent = true;
    const size_t fracStart = ++i;
    while (i < size && isDigit(text[i])) ++i;
    if (i == fracStart) return false;
    n.fracDigits = text.substr(fracStart, i - fracStart);
  }
  int64_t exponent = 0;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    n.hasFractionOrExponent = true;
    ++i;
    bool negativeExponent = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    const size_t expStart = i;
    // Saturates: anything this large is out of every range anyway.
    constexpr int64_t kSaturated = int64_t{1} << 40;
    for (; i < size && isDigit(text[i]); ++i) exponent = std::min(kSaturated, exponent * 10 + (text[i] - '0'));
    if (i == expStart) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != size) return false;

  std::string all;
  all.reserve(n.intDigits.size() + n.fracDigits.size());
  all.append(n.intDigits).append(n.fracDigits);
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return true;  // zero
  const size_t last = all.find_last_not_of('0');
  n.digits = all.substr(first, last - first + 1);
  n.exponent = exponent - static_cast<int64_t>(n.fracDigits.size()) + static_cast<int64_t>(all.size() - 1 - last);
  return true;
}

// True when the shortest text of d denotes the same number as n.
bool doubleIsExact(double d, const Normalized& n) {
  if (!std::isfinite(d)) return false;
  if (n.digits.empty()) return true;  // zero, with its sign kept by d
  // Up to 15 significant digits survive the trip through a normal double.
  if (n.digits.size() <= std::numeric_limits<double>::digits10 && std::fabs(d) >= std::numeric_limits<double>::min()) {
    return true;
  }
  char buffer[40];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  Normalized shortest;
  if (!normalize(std::string_view(buffer, end - buffer), shortest)) return false;
  return shortest.digits == n.digits && shortest.exponent == n.exponent;
}

}  // namespace

std::optional<plat::Value> QJDecimal::numberWithText(std::string_view text) {
  Normalized n;
  if (!normalize(text, n)) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!n.hasFractionOrExponent) {
    int64_t integer = 0;
    if (std::from_chars(begin, end, integer).ec == std::errc()) return plat::Value(integer);
  }
  double real = 0;
  if (std::from_chars(begin, end, real).ec == std::errc() && doubleIsExact(real, n)) return plat::Value(real);
  if (n.digits.size() > kMaxDigits || n.exponent < kMinExponent || n.exponent > kMaxExponent) return std::nullopt;
  plat::Value::Data data(kTag.begin(), kTag.end());
  data.insert(data.end(), text.begin(), text.end());
  return plat::Value(std::move(data));
}

std::optional<std::string_view> QJDecimal::text(const plat::Value& value) {
  if (!value.isData()) return std::nullopt;
  const plat::Value::Data& data = value.dataValue();
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!bytes.starts_with(kTag)) return std::nullopt;
  const std::string_view number = bytes.substr(kTag.size());
  Normalized n;
  if (!normalize(number, n)) return std::nullopt;
  return number;
}
