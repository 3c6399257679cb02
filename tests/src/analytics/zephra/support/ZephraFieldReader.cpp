/*
 * Walks a binary report from front to back with one moving index and gathers the fields the tests
 * compare. Fields carry no tags, so a value's meaning comes only from its position: unwanted ones
 * must still be read, in the order written, or what follows is misread. readReport goes through
 * the header, hands the same reader to readSessionBlock for each session, then reads the cookies
 * and checks the checksum at the end.
 */
#include "ZephraFieldReader.h"

#include <zlib.h>

#include <bit>

#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraProtocolData.h"

namespace zephratest {

using P = ZephraProtocolData;

uint8_t FieldReader::u8() {
  if (index_ >= data_.size()) throw ZephraException("Malformed data", "u8 past the end");
  return data_[index_++];
}

uint16_t FieldReader::u16() { return static_cast<uint16_t>(P::getInt16FromData(data_, advance(2))); }

uint32_t FieldReader::u32() { return static_cast<uint32_t>(P::getInt32FromData(data_, advance(4))); }

int64_t FieldReader::i64() {
  // The high word is read in a statement of its own because the operands of | have no fixed order
  // of evaluation. High 1 and low 2 give 4294967298.
  const uint64_t high = u32();
  return static_cast<int64_t>((high << 32) | u32());
}

float FieldReader::f32() { return std::bit_cast<float>(u32()); }

double FieldReader::f64() { return std::bit_cast<double>(static_cast<uint64_t>(i64())); }

Date FieldReader::timestamp() { return Date{} + std::chrono::milliseconds(i64()); }

std::string FieldReader::string() {
  const Data raw = take(u16());
  return std::string(raw.begin(), raw.end());
}

Data FieldReader::shortData() { return take(u16()); }

Data FieldReader::largeData() { return take(u32()); }

int FieldReader::advance(size_t width) {
  // Returns the old position and moves on before the bytes are fetched, so after a failed read the
  // index may lie past the end.
  const int at = static_cast<int>(index_);
  index_ += width;
  return at;
}

Data FieldReader::take(size_t count) {
  // The min keeps the unsigned subtraction from wrapping when the index is already past the end.
  // With 10 bytes, index 8 and count 4, 2 are left and the read throws.
  if (data_.size() - std::min(index_, data_.size()) < count) {
    throw ZephraException("Malformed data", "bytes past the end");
  }
  Data out(data_.begin() + static_cast<std::ptrdiff_t>(index_),
           data_.begin() + static_cast<std::ptrdiff_t>(index_ + count));
  index_ += count;
  return out;
}

std::vector<std::string> ReadSession::eventNames() const {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.name);
  return names;
}

ReadSession readSessionBlock(FieldReader& r) {
  ReadSession s;
  r.u16();
  s.appVersion = r.string();
  s.startTime = r.timestamp();
  s.sessionLength = r.i64();
  s.totalPauseMillis = r.i64();
  for (uint16_t n = r.u16(); n > 0; --n) {
    // The key needs its own statement: in an assignment the right side is evaluated first, so one
    // combined line would read the value before the key.
    const std::string key = r.string();
    s.parameters[key] = r.string();
    s.trackedStates[key] = r.u8();
  }
  r.string();  // locale
  r.string();  // time zone
  r.u8();      // network status
  s.userID = r.string();
  r.u8();
  r.f64();
  r.f64();
  r.f32();
  s.pageViews = static_cast<int32_t>(r.u32());
  r.u8();
  r.u8();
  r.u8();  // gender
  // A flag byte says whether a timestamp follows; without it no bytes are taken.
  if (r.u8() != 0) r.timestamp();
  for (uint16_t n = r.u16(); n > 0; --n) {
    const std::string name = r.string();
    s.eventCounts[name] = static_cast<int32_t>(r.u32());
  }
  for (uint16_t n = r.u16(); n > 0; --n) {
    ReadEvent event;
    event.number = r.u16();
    event.name = r.string();
    for (uint16_t p = r.u16(); p > 0; --p) {
      const std::string key = r.string();
      event.parameters[key] = r.string();
    }
    event.startOffset = r.i64();
    event.duration = r.i64();
    s.events.push_back(std::move(event));
  }
  s.eventLogComplete = r.u8() != 0;
  s.totalErrors = static_cast<int32_t>(r.u32());
  for (uint16_t n = r.u16(); n > 0; --n) {
    r.u16();
    r.timestamp();
    ReadError error;
    error.id = r.string();
    s.errorIDs.push_back(error.id);
    r.string();
    r.string();
    error.type = r.u8();
    // The report's bytes exist only behind a nonzero flag, and their length takes four bytes, not
    // two.
    if (r.u8() != 0) error.report = r.largeData();
    s.errors.push_back(std::move(error));
  }
  r.u16();
  r.u16();
  return s;
}

ReadSession readSessionBlock(const Data& block) {
  FieldReader reader(block);
  return readSessionBlock(reader);
}

ReadReport readReport(const Data& report) {
  FieldReader r(report);
  ReadReport out;
  for (int i = 0; i < 3; ++i) r.u16();
  r.i64();
  r.u16();
  r.u16();  // device class
  r.u16();  // agent version
  r.timestamp();
  out.apiKey = r.string();
  out.appVersion = r.string();
  for (uint16_t n = r.u16(); n > 0; --n) {
    // Identifier 4 carries raw bytes and the others text; both start with a two-byte length.
    if (r.u16() == 4) {
      r.shortData();
    } else {
      r.string();
    }
  }
  r.u8();
  out.sentBefore = r.u8() != 0;
  r.u8();
  out.initialTimestamp = r.timestamp();
  out.sessionStart = r.timestamp();
  for (uint16_t n = r.u16(); n > 0; --n) {
    r.string();
    r.string();
    r.u8();
  }
  r.u16();
  r.u8();
  for (uint16_t n = r.u16(); n > 0; --n) {
    r.string();
    for (uint16_t v = r.u16(); v > 0; --v) r.string();
  }
  for (uint16_t n = r.u16(); n > 0; --n) {
    r.string();
    for (uint16_t p = r.u16(); p > 0; --p) {
      r.string();
      r.string();
    }
  }
  for (uint16_t n = r.u16(); n > 0; --n) out.sessions.push_back(readSessionBlock(r));
  for (uint16_t n = r.u16(); n > 0; --n) {
    // Function arguments have no fixed order of evaluation, so the key is read before the call.
    Data key = r.shortData();
    out.cookies.emplace_back(std::move(key), r.shortData());
  }
  // The checksum covers the bytes before it, so the position is noted first. In a 100-byte report
  // this is 96, and reading the checksum must then end exactly at 100; trailing bytes are an error
  // too.
  const size_t checked = r.index();
  if (r.u32() != crc32(0, report.data(), static_cast<uInt>(checked)) || r.index() != report.size()) {
    throw ZephraException("Malformed data", "checksum or length");
  }
  return out;
}

}  // namespace zephratest
