/*
 * Converts between Value trees and JSON text, with nlohmann's json as the form in between. Writing
 * runs from toJsonValue() to dump(), flattening data and dates into strings on the way. Reading
 * runs from json::parse() through nestsTooDeep() to fromJsonValue(), and that order matters
 * because the last step recurses once for each level of nesting. No state is kept between calls.
 */
#include "foundation/Json.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/SystemLog.h"

namespace plat {

namespace {

using nlohmann::json;

}  // namespace

std::string base64String(const Value::Data& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes becomes one 24-bit number, cut into four 6-bit indexes: 77, 97,
  // 110 gives "TWFu". Comparing i + 2 with the size, rather than i with size - 2, avoids unsigned
  // wraparound on inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes remain, and the missing low bits count as zero. The byte 77 alone gives
  // "TQ==", while 77, 97 gives "TWE=".
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const uint32_t n = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += two ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

std::string isoDate(Value::Date date) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
  int64_t seconds = micros / 1'000'000;
  int64_t fraction = micros % 1'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For
  // -1,500,000 microseconds, -1 and -500,000 become -2 and 500,000, written as
  // 1969-12-31T23:59:58.500000Z.
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = text;
  if (fraction != 0) {
    char digits[16];
    // Padded to six digits, since the leading zeros carry the magnitude: 1500 microseconds is
    // ".001500", not ".1500".
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction));
    out += digits;
  }
  return out + "Z";
}

json toJsonValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Bool:
      return value.boolValue();
    case Value::Type::Integer:
      return value.integerValue();
    case Value::Type::Real:
      return value.realValue();
    case Value::Type::String:
      return value.stringValue();
    case Value::Type::Data:
      return base64String(value.dataValue());
    case Value::Type::Date:
      return isoDate(value.dateValue());
    case Value::Type::Array: {
      json array = json::array();
      for (const Value& item : value.arrayValue()) array.push_back(toJsonValue(item));
      return array;
    }
    case Value::Type::Dictionary: {
      json object = json::object();
      for (const auto& [key, item] : value.dictionaryValue()) object[key] = toJsonValue(item);
      return object;
    }
  }
  return nullptr;
}

// Deeper nesting than any real document has; the conversion below recurses,
// so hostile text must not reach it. (The parser itself keeps its own stack.)
constexpr size_t kMaxNesting = 512;

// Uses its own stack instead of recursion, so the check cannot exhaust the call stack it protects.
// The root is at depth 1 and only arrays and objects count: 512 nested arrays pass, a 513th fails,
// and a number inside the 512th is still fine.
bool nestsTooDeep(const json& root) {
  std::vector<std::pair<const json*, size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxNesting) return true;
    for (const json& item : *node) pending.emplace_back(&item, depth + 1);
  }
  return false;
}

Value fromJsonValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // Beyond the signed range the magnitude matters more than exactness.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<double>(u));
      // The parser gives non-negative integers as unsigned, so an ordinary 5 comes through here.
      // 9223372036854775807 is the last to stay an integer; one more becomes a real.
      return Value(static_cast<int64_t>(u));
    }
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::string:
      return Value(j.get_ref<const std::string&>());
    case json::value_t::array: {
      Value::Array array;
      array.reserve(j.size());
      for (const json& item : j) array.push_back(fromJsonValue(item));
      return Value(std::move(array));
    }
    case json::value_t::object: {
      Value::Dictionary dict;
      for (const auto& [key, item] : j.items()) dict.insert_or_assign(key, fromJsonValue(item));
      return Value(std::move(dict));
    }
    default:
      return Value();
  }
}

}  // namespace

// *reason is written only on failure and not cleared on success, so a caller using it to tell the
// text "null" from an error must pass in an empty string.
Value parseJson(std::string_view text, std::string* reason) {
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::exception& e) {
    if (reason != nullptr) {
      *reason = e.what();
    } else {
      systemLog(std::string("json: ") + e.what());
    }
    return Value();
  }
  if (nestsTooDeep(parsed)) {
    const std::string why = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
    if (reason != nullptr) {
      *reason = why;
    } else {
      systemLog("json: " + why);
    }
    return Value();
  }
  return fromJsonValue(parsed);
}

bool jsonCarriesExactly(const Value& value) {
  switch (value.type()) {
    case Value::Type::Data:
    case Value::Type::Date:
      return false;
    case Value::Type::Real:
      // NaN and the infinities have no JSON form and are written as null, so they would not read
      // back as reals.
      return std::isfinite(value.realValue());
    case Value::Type::Array:
      for (const Value& element : value.arrayValue()) {
        if (!jsonCarriesExactly(element)) return false;
      }
      return true;
    case Value::Type::Dictionary:
      for (const auto& entry : value.dictionaryValue()) {
        if (!jsonCarriesExactly(entry.second)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::string toJson(const Value& value, bool pretty) {
  // An indent of -1 selects the compact form. The replace handler matters because the library's
  // default throws on a string that is not valid UTF-8. The false leaves non-ASCII characters as
  // they are instead of escaping them.
  return toJsonValue(value).dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace plat
