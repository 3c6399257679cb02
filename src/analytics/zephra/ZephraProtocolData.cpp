/*
 * Appends numbers, dates, strings and byte blocks to the end of a byte buffer, and reads 16- and
 * 32-bit integers back from one. Multi-byte numbers go through one big-endian helper; strings and
 * blocks write a count first and then exactly that many bytes. Nothing is remembered between calls
 * and no field is tagged, so the order of the calls is the layout and a reader must follow it.
 */
#include "analytics/zephra/ZephraProtocolData.h"

#include <bit>
#include <cstdio>

#include "analytics/zephra/ZephraException.h"

namespace {

// Works from the highest shift down, so 0x1234 in 2 bytes becomes 12 34. Bits above the requested
// width are dropped without an error: 65536 in 2 bytes becomes 00 00, and -1 becomes FF FF.
void appendBigEndian(uint64_t value, int bytes, ZephraProtocolData::Data& data) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(value >> shift));
}

void appendBytes(const ZephraProtocolData::Data& bytes, size_t count, ZephraProtocolData::Data& data) {
  data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// UTF-8 sequence length from its lead byte; a stray byte counts as one.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

[[noreturn]] void malformed(const char* method, size_t length, int index) {
  char reason[160];
  std::snprintf(reason, sizeof reason, "%s: data len=%lu, ix=%d", method, static_cast<unsigned long>(length), index);
  throw ZephraException("Malformed data", reason);
}

// The index is compared with the size before the subtraction, because the unsigned difference
// would otherwise wrap to a huge number and pass. With 5 bytes, index 3 and width 4, the 2 bytes
// left are too few.
bool fits(const ZephraProtocolData::Data& data, int index, size_t width) {
  return index >= 0 && static_cast<size_t>(index) <= data.size() && data.size() - static_cast<size_t>(index) >= width;
}

}  // namespace

void ZephraProtocolData::appendUshort(int64_t value, Data& data) { appendBigEndian(static_cast<uint64_t>(value), 2, data); }
void ZephraProtocolData::appendInt(int64_t value, Data& data) { appendBigEndian(static_cast<uint64_t>(value), 4, data); }
void ZephraProtocolData::appendLong(int64_t value, Data& data) { appendBigEndian(static_cast<uint64_t>(value), 8, data); }
void ZephraProtocolData::appendFloat(float value, Data& data) { appendBigEndian(std::bit_cast<uint32_t>(value), 4, data); }
void ZephraProtocolData::appendDouble(double value, Data& data) { appendBigEndian(std::bit_cast<uint64_t>(value), 8, data); }

void ZephraProtocolData::appendTimestamp(Date date, Data& data) {
  appendLong(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count(), data);
}

void ZephraProtocolData::appendString(std::string_view text, Data& data) {
  const std::string limited = limitStringLength(text);
  // 255 units take at most 765 bytes, well inside the 16-bit length.
  appendUshort(static_cast<int64_t>(limited.size()), data);
  data.insert(data.end(), limited.begin(), limited.end());
}

void ZephraProtocolData::appendTinyData(const Data& bytes, Data& data) {
  // The same masked count serves as prefix and as copy length: 300 bytes go out as the number 44
  // and the first 44 bytes.
  const size_t count = bytes.size() & 0xFF;
  appendByte(static_cast<int64_t>(count), data);
  appendBytes(bytes, count, data);
}

void ZephraProtocolData::appendShortData(const Data& bytes, Data& data) {
  const size_t count = std::min<size_t>(bytes.size(), UINT16_MAX);
  appendUshort(static_cast<int64_t>(count), data);
  appendBytes(bytes, count, data);
}

void ZephraProtocolData::appendLargeData(const Data& bytes, Data& data) {
  const size_t count = std::min<size_t>(bytes.size(), UINT32_MAX);
  appendInt(static_cast<int64_t>(count), data);
  appendBytes(bytes, count, data);
}

int64_t ZephraProtocolData::timeIntervalFrom(std::optional<Date> from, std::optional<Date> to) {
  if (!from || !to) return 0;
  // Dates read back from disk may lie centuries apart: subtract without
  // overflowing, falling back to whole milliseconds when nanoseconds do not fit.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const int64_t toNanos = duration_cast<nanoseconds>(to->time_since_epoch()).count();
  const int64_t fromNanos = duration_cast<nanoseconds>(from->time_since_epoch()).count();
  int64_t difference = 0;
  // Subtracting before the cut to milliseconds keeps the fractions: from 1.9 ms to 3.1 ms gives 1,
  // where cutting both dates first would give 2.
  if (!__builtin_sub_overflow(toNanos, fromNanos, &difference)) {
    return duration_cast<milliseconds>(nanoseconds(difference)).count();
  }
  return duration_cast<milliseconds>(to->time_since_epoch()).count() -
         duration_cast<milliseconds>(from->time_since_epoch()).count();
}

std::string ZephraProtocolData::limitStringLength(std::string_view text) {
  size_t units = 0;
  size_t cut = std::string_view::npos;  // the byte where the 255-unit prefix ends
  for (size_t i = 0; i < text.size();) {
    // A sequence broken off by the end of the text is shortened to the bytes left, so the index
    // cannot pass the end.
    const size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    // A four-byte sequence takes two UTF-16 units. After 254 single units it would make 256, so
    // the cut falls before it; after 253 it fits exactly.
    const size_t charUnits = length == 4 ? 2 : 1;
    // A pair that would straddle the limit is left out whole.
    if (cut == std::string_view::npos && units + charUnits > kMaxStringUnits) cut = i;
    units += charUnits;
    if (units > kMaxStringUnits && cut != std::string_view::npos) return std::string(text.substr(0, cut));
    i += length;
  }
  return std::string(text);
}

int16_t ZephraProtocolData::getInt16FromData(const Data& data, int index) {
  if (!fits(data, index, 2)) malformed("+[ZephraProtocolData getInt16FromData:atIndex:]", data.size(), index);
  const auto i = static_cast<size_t>(index);
  return static_cast<int16_t>((data[i] << 8) | data[i + 1]);
}

int32_t ZephraProtocolData::getInt32FromData(const Data& data, int index) {
  if (!fits(data, index, 4)) malformed("+[ZephraProtocolData getInt32FromData:atIndex:]", data.size(), index);
  const auto i = static_cast<size_t>(index);
  // The upper bytes are widened to unsigned first, since a byte promoted to int and shifted by 24
  // could run into the sign bit. FF FF FF FE reads as -2.
  return static_cast<int32_t>((uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
                              data[i + 3]);
}
