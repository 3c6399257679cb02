/*
 * Serializes a session into a block of bytes, then wraps finished blocks in a report with a
 * header, cookies and a closing checksum. Fields follow one another without names or separators,
 * so the order of the append calls is the format, and a count precedes each list. Blocks are built
 * first with sessionBlockData and handed to reportData as bytes. Both update the tracked
 * properties they are given, so the order in which blocks and reports are written affects the
 * state bytes.
 */
#include "analytics/zephra/ZephraReportWriter.h"

#include <algorithm>

#include "ui/UIScreen.h"
#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "analytics/zephra/ZephraUtil.h"

using P = ZephraProtocolData;

// Chosen when the program is compiled, not by asking the device; a target other than 64-bit ARM
// reports "x86_64".
const char* ZephraReportWriter::deviceArchitecture() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "x86_64";
#endif
}

std::vector<std::pair<std::string, std::string>> ZephraReportWriter::deviceProperties() {
  const auto bounds = plat::UIScreen::mainScreen().bounds();
  // The casts drop fractions of a point, so a width of 375.5 is written as "375".
  return {{"device.model.1", ZephraUtil::devicePlatform()},
          {"device.os.version", ZephraUtil::systemVersion()},
          {"device.arch", deviceArchitecture()},
          {"scr.width", std::to_string(static_cast<int64_t>(bounds.size.width))},
          {"scr.height", std::to_string(static_cast<int64_t>(bounds.size.height))}};
}

ZephraReportWriter::Data ZephraReportWriter::sessionBlockData(const ZephraSessionBlock& block,
                                                              ZephraTrackedProperties& tracked) {
  Data data;
  P::appendUshort(block.serializationVersion, data);
  P::appendString(block.appVersion, data);
  P::appendTimestamp(block.startTime, data);
  P::appendLong(block.sessionLength, data);
  P::appendLong(block.totalPauseIntervalMillis, data);
  // A copy is extended because the block is const. The two assignments replace entries of the same
  // name, and the count is taken after them: three other parameters are written as five.
  auto params = block.sessionParams;
  params["device.locale"] = block.locale;
  params["default.timezone"] = block.timeZone;
  P::appendUshort(static_cast<int64_t>(params.size()), data);
  for (const auto& [key, value] : params) {
    P::appendString(key, data);
    P::appendString(value, data);
    // Ask once for each property written. The answer also records the value, so a second call for
    // a new value would answer 2 instead of 1.
    P::appendByte(tracked.updateIfTrackedAndChangedPropertyValue(value, key), data);
  }
  P::appendString(block.locale, data);
  P::appendString(block.timeZone, data);
  P::appendByte(block.networkStatus, data);
  P::appendString(block.userID, data);
  P::appendBoolean(true, data);
  P::appendDouble(block.latitude, data);
  P::appendDouble(block.longitude, data);
  P::appendFloat(block.accuracy, data);
  P::appendInt(block.pageViewCount, data);
  P::appendByte(0, data);
  P::appendByte(0, data);
  // One byte holds the value, so the unset -1 goes out as FF.
  P::appendByte(block.gender, data);
  // This flag tells a reader whether the eight bytes of a date follow; without it the next count
  // would be read from the wrong place.
  P::appendBoolean(block.birthDate.has_value(), data);
  if (block.birthDate) P::appendTimestamp(*block.birthDate, data);
  P::appendUshort(static_cast<int64_t>(block.eventCounts.size()), data);
  for (const auto& [name, count] : block.eventCounts) {
    P::appendString(name, data);
    P::appendInt(count, data);
  }
  P::appendUshort(static_cast<int64_t>(block.eventLog.size()), data);
  for (const auto& event : block.eventLog) {
    // Events place themselves relative to the session start, so they need the same start time that
    // the block carries. The pointers are dereferenced directly: the log must hold no null.
    const Data record = event->dataRelativeToSessionStart(block.startTime);
    data.insert(data.end(), record.begin(), record.end());
  }
  P::appendBoolean(block.eventLogComplete, data);
  const bool crash = block.crashReportData.has_value();
  // The total and the number of records are separate figures, and a crash raises both. A total of
  // 12 with 10 stored errors becomes 13 and 11, which matches the extra record appended below.
  P::appendInt(block.totalErrorCount + (crash ? 1 : 0), data);
  P::appendUshort(static_cast<int64_t>(block.errors.size()) + (crash ? 1 : 0), data);
  int32_t largestID = 0;
  for (const auto& error : block.errors) {
    error.appendToData(data);
    // The comparison uses the low 16 bits, the width of the crash number below. IDs 3 and 65537
    // count as 3 and 1, so the crash gets 4; with no errors it gets 1.
    largestID = std::max(largestID, error.errorID() & 0xFFFF);
  }
  if (crash) {
    // The crash record follows the errors and takes the next number after them.
    P::appendUshort(largestID + 1, data);
    P::appendTimestamp(ZephraClock::now(), data);
    P::appendString("", data);
    P::appendString("", data);
    P::appendString("", data);
    P::appendByte(3, data);
    P::appendByte(1, data);
    P::appendLargeData(*block.crashReportData, data);
  }
  P::appendUshort(0, data);
  P::appendUshort(0, data);
  return data;
}

ZephraReportWriter::Data ZephraReportWriter::reportData(const ZephraReportHeader& header,
                                                        const std::vector<Data>& sessionBlocks,
                                                        ZephraTrackedProperties& tracked) {
  Data data;
  P::appendUshort(29, data);
  P::appendUshort(4, data);
  P::appendUshort(1, data);
  P::appendLong(0, data);
  P::appendUshort(0, data);
  P::appendUshort(header.isIPad ? 8 : 2, data);
  P::appendUshort(kAgentVersion, data);
  P::appendTimestamp(header.reportTime, data);
  P::appendString(header.apiKey, data);
  P::appendString(header.appVersion, data);
  // This count must agree with the three conditional entries that follow. With only the client and
  // hardware identifiers present it is 2, and the entries carry the numbers 7 and 4.
  P::appendUshort(int{header.clientIdentifier.has_value()} + int{header.vendorIdentifier.has_value()} +
                      int{header.hardwareIdentifier.has_value()},
                  data);
  if (header.clientIdentifier) {
    P::appendUshort(7, data);
    P::appendString(*header.clientIdentifier, data);
  }
  if (header.vendorIdentifier) {
    P::appendUshort(6, data);
    P::appendString(*header.vendorIdentifier, data);
  }
  if (header.hardwareIdentifier) {
    P::appendUshort(4, data);
    // Raw bytes take the block form, since appendString would treat them as UTF-8 and cut them at
    // its unit limit.
    P::appendShortData(*header.hardwareIdentifier, data);
  }
  P::appendByte(0, data);
  P::appendBoolean(header.sentReportSuccessful, data);
  P::appendBoolean(header.adTrackingEnabled, data);
  P::appendTimestamp(header.initialTimestamp, data);
  P::appendTimestamp(header.sessionStart, data);
  P::appendUshort(static_cast<int64_t>(header.deviceProperties.size()), data);
  for (const auto& [key, value] : header.deviceProperties) {
    P::appendString(key, data);
    P::appendString(value, data);
    P::appendByte(tracked.updateIfTrackedAndChangedPropertyValue(value, key), data);
  }
  P::appendUshort(0, data);
  P::appendBoolean(false, data);
  P::appendUshort(static_cast<int64_t>(header.launchOptions.size()), data);
  for (const auto& [key, values] : header.launchOptions) {
    P::appendString(key, data);
    P::appendUshort(static_cast<int64_t>(values.size()), data);
    // Values are written as text, so their original type is not recorded in the report.
    for (const auto& value : values.arrayValue()) P::appendString(zephraValueDescription(value), data);
  }
  P::appendUshort(static_cast<int64_t>(header.originSets.size()), data);
  for (const auto& origin : header.originSets) {
    if (!origin["originName"].isString()) continue;
    P::appendString(origin["originName"].stringValue(), data);
    const auto& parameters = origin["parameters"].dictionaryValue();
    P::appendUshort(static_cast<int64_t>(parameters.size()), data);
    for (const auto& [key, value] : parameters) {
      P::appendString(key, data);
      P::appendString(zephraValueDescription(value), data);
    }
  }
  P::appendUshort(static_cast<int64_t>(sessionBlocks.size()), data);
  // Blocks are copied unchanged and without a length of their own; a reader finds the next one
  // only by parsing the current one to its end.
  for (const auto& block : sessionBlocks) data.insert(data.end(), block.begin(), block.end());
  P::appendUshort(static_cast<int64_t>(header.cookies.size()), data);
  for (const auto& [key, value] : header.cookies) {
    P::appendShortData(key, data);
    P::appendShortData(value, data);
  }
  // The checksum is computed before its four bytes are appended, so it covers everything ahead of
  // it but not itself. Any new field must go above this line.
  P::appendInt(ZephraUtil::dataChecksum(data), data);
  return data;
}
