#pragma once
// Reads the client's binary report back field by field, as the receiving
// service would, and whole reports into plain records for the tests that
// only care what a report carried.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace zephratest {

using Data = plat::Value::Data;
using Date = std::chrono::system_clock::time_point;

// Each read throws ZephraException "Malformed data" rather than read past
// the end.
class FieldReader {
 public:
  explicit FieldReader(const Data& data) : data_(data) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int64_t i64();
  float f32();
  double f64();
  Date timestamp();
  std::string string();
  Data shortData();
  Data largeData();
  size_t index() const { return index_; }

 private:
  int advance(size_t width);
  Data take(size_t count);
  const Data& data_;
  size_t index_ = 0;
};

struct ReadEvent {
  uint16_t number = 0;
  std::string name;
  std::map<std::string, std::string> parameters;
  int64_t startOffset = 0;
  int64_t duration = 0;
};

struct ReadError {
  std::string id;
  uint8_t type = 0;
  // The live or crash report it carries, empty without one.
  Data report;
};

struct ReadSession {
  std::string appVersion;
  Date startTime{};
  int64_t sessionLength = 0;
  int64_t totalPauseMillis = 0;
  std::map<std::string, std::string> parameters;
  std::map<std::string, uint8_t> trackedStates;
  std::string userID;
  int32_t pageViews = 0;
  std::map<std::string, int32_t> eventCounts;
  std::vector<ReadEvent> events;
  bool eventLogComplete = false;
  int32_t totalErrors = 0;
  std::vector<std::string> errorIDs;
  std::vector<ReadError> errors;

  std::vector<std::string> eventNames() const;
};

struct ReadReport {
  std::string apiKey;
  std::string appVersion;
  bool sentBefore = false;
  Date initialTimestamp{};
  Date sessionStart{};
  std::vector<ReadSession> sessions;
  std::vector<std::pair<Data, Data>> cookies;
};

ReadSession readSessionBlock(FieldReader& reader);
ReadSession readSessionBlock(const Data& block);
// The whole report, its checksum checked (a mismatch throws).
ReadReport readReport(const Data& report);

}  // namespace zephratest
