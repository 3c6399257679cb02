#pragma once
// JSON to and from plat::Value.
//
// JSON has no data or date: data is written as a base64 string and a date as
// an ISO 8601 text in UTC ("2014-03-01T12:00:00Z", with fractional seconds
// when it has them); both read back as strings.

#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace plat {

// Parses JSON text. Null on failure, with the reason in *reason when given
// (otherwise the reason is logged). Note that the text "null" also parses to
// null; callers that must tell them apart pass a reason and test it.
Value parseJson(std::string_view text, std::string* reason = nullptr);

// Writes compact JSON, or indented by two spaces when pretty. Integers stay
// integers; non-finite reals become null; bytes that are not UTF-8 in
// strings are replaced by U+FFFD.
std::string toJson(const Value& value, bool pretty = false);

// Whether toJson writes the value so that it reads back as the same value:
// false when it holds data, a date or a non-finite real at any depth.
bool jsonCarriesExactly(const Value& value);

// The bytes in base64 (the standard alphabet, "=" padding, no line breaks).
std::string base64String(const Value::Data& data);

}  // namespace plat
