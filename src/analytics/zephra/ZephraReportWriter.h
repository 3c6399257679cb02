#pragma once
// The binary session report: a header of application and device facts, the
// stored session blocks, the cookies and a CRC-32 trailer; and the session
// block itself. Both are written from plain records the session fills.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Value.h"
#include "analytics/zephra/ZephraError.h"
#include "analytics/zephra/ZephraEvent.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"

// Answers the state byte written beside a property: 0 not tracked, 1 new or
// changed since last written, 2 unchanged. Writing updates what it remembers.
class ZephraTrackedProperties {
 public:
  virtual ~ZephraTrackedProperties() = default;
  virtual uint8_t updateIfTrackedAndChangedPropertyValue(const std::string& value, const std::string& key) = 0;
};

struct ZephraSessionBlock {
  using Date = std::chrono::system_clock::time_point;
  int32_t serializationVersion = 2;
  std::string appVersion;
  Date startTime{};
  int64_t sessionLength = -1;  // ms; -1 when never finished
  int64_t totalPauseIntervalMillis = 0;
  std::map<std::string, std::string> sessionParams;  // "device.locale" and "default.timezone" are added
  std::string locale;
  std::string timeZone;
  uint8_t networkStatus = 0;
  std::string userID;
  double latitude = 0;
  double longitude = 0;
  float accuracy = 0;
  int32_t pageViewCount = 0;
  int32_t gender = -1;  // 1, 0, or -1 when not set
  std::optional<Date> birthDate;
  std::map<std::string, int32_t> eventCounts;
  std::vector<std::shared_ptr<ZephraEvent>> eventLog;
  bool eventLogComplete = true;
  int32_t totalErrorCount = 0;
  std::vector<ZephraError> errors;
  std::optional<plat::Value::Data> crashReportData;
};

struct ZephraReportHeader {
  using Date = std::chrono::system_clock::time_point;
  bool isIPad = false;
  Date reportTime{};
  std::string apiKey;
  std::string appVersion;
  std::optional<std::string> clientIdentifier;
  std::optional<std::string> vendorIdentifier;
  std::optional<plat::Value::Data> hardwareIdentifier;
  bool sentReportSuccessful = false;
  bool adTrackingEnabled = true;
  Date initialTimestamp{};
  Date sessionStart{};
  std::vector<std::pair<std::string, std::string>> deviceProperties;  // written in this order
  plat::Value::Dictionary launchOptions;                               // key -> array of values
  std::vector<plat::Value> originSets;
  ZephraCookieMap cookies;
};

class ZephraReportWriter {
 public:
  using Data = plat::Value::Data;

  static constexpr int kAgentVersion = 136;

  // The device properties in their fixed order: model, system version,
  // architecture, screen width and height in whole points.
  static std::vector<std::pair<std::string, std::string>> deviceProperties();
  // "x86_64" or "arm64", the machine this program was built for.
  static const char* deviceArchitecture();

  static Data sessionBlockData(const ZephraSessionBlock& block, ZephraTrackedProperties& tracked);
  static Data reportData(const ZephraReportHeader& header, const std::vector<Data>& sessionBlocks,
                         ZephraTrackedProperties& tracked);
};
