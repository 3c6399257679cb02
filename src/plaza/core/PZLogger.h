#pragma once
// PZLogger: the Plaza client's diagnostic log.
//
// Every entry belongs to a logging behaviour and is built and written only
// while that behaviour is enabled in PZSettings::loggingBehavior(); when it
// is not, nothing is formatted. Entries go to the system log as
// "PZSDKLog: <entry>", registered secrets (access tokens) replaced, cut to
// 10,000 characters.
//
// A logger object assembles one longer entry and is used by one thread at a
// time. The class-wide serial counter, replacement table and start-time
// table are guarded by a mutex: the main thread and the disk cache's queue
// both use them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PZLogger {
 public:
  // Active when the behaviour is enabled now; that stays fixed for the
  // logger's life.
  explicit PZLogger(std::string loggingBehavior);

  bool isActive() const { return isActive_; }
  // Drawn at creation when active; 0 when inactive.
  uint64_t loggerSerialNumber() const { return loggerSerialNumber_; }
  const std::string& loggingBehavior() const { return loggingBehavior_; }

  // The entry being built; none when inactive.
  std::optional<std::string> contents() const;
  // Every change below does nothing when inactive.
  void setContents(std::string_view contents);
  void appendString(std::string_view string);
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "  key:\tvalue\n"; nothing for an empty value.
  void appendKey(std::string_view key, std::string_view value);
  // Writes the entry and empties it.
  void emitToNSLog();

  static uint64_t newSerialNumber();
  static void singleShotLogEntry(std::string_view loggingBehavior, std::string_view logEntry);
  static void singleShotLogEntryFormatString(std::string_view loggingBehavior, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Appends the milliseconds since the tag's registered start ("<message>N
  // msec") and consumes the start; nothing is written without one.
  static void singleShotLogEntryTimestampTag(std::string_view loggingBehavior, const void* timestampTag,
                                             const char* format, ...) __attribute__((format(printf, 3, 4)));
  static void registerCurrentTime(std::string_view loggingBehavior, const void* timestampTag);
  // Hides `replace` in every later entry; no replacement unregisters it.
  // Registered whether or not logging is on, so that a token handed over
  // while it is off stays hidden once it is on.
  static void registerStringToReplace(std::string replace, std::optional<std::string> replaceWith);

  static bool isBehaviorEnabled(std::string_view loggingBehavior);

 private:
  bool isActive_ = false;
  uint64_t loggerSerialNumber_ = 0;
  std::string loggingBehavior_;
  std::optional<std::string> internalContents_;
};
