#pragma once
// Field writers and readers of the client's binary report: every multi-byte
// value is big-endian.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

class ZephraProtocolData {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  static constexpr size_t kMaxStringUnits = 255;

  static void appendBoolean(bool value, Data& data) { data.push_back(value ? 1 : 0); }
  static void appendByte(int64_t value, Data& data) { data.push_back(static_cast<uint8_t>(value)); }
  static void appendUshort(int64_t value, Data& data);
  static void appendInt(int64_t value, Data& data);
  static void appendLong(int64_t value, Data& data);
  static void appendFloat(float value, Data& data);
  static void appendDouble(double value, Data& data);
  // Milliseconds since 1970, truncated toward zero.
  static void appendTimestamp(Date date, Data& data);
  // Cut by limitStringLength, then its UTF-8 length as 16 bits and the bytes.
  // An absent string is written as an empty one (length 0).
  static void appendString(std::string_view text, Data& data);
  // The length's low 8 bits, then that many bytes.
  static void appendTinyData(const Data& bytes, Data& data);
  // The length as 16 (32) bits, capped at the largest such number, then as
  // many bytes as the length says, so a reader stays in step.
  static void appendShortData(const Data& bytes, Data& data);
  static void appendLargeData(const Data& bytes, Data& data);

  // Whole milliseconds from `from` to `to`; 0 when either is absent.
  static int64_t timeIntervalFrom(std::optional<Date> from, std::optional<Date> to);
  // The text when it has fewer than 256 UTF-16 units, else its first 255,
  // or 254 when the 255th unit would be the first half of a pair.
  static std::string limitStringLength(std::string_view text);

  // Signed big-endian values at an index; throw ZephraException "Malformed
  // data" rather than read past the end.
  static int16_t getInt16FromData(const Data& data, int index);
  static int32_t getInt32FromData(const Data& data, int index);
};
