/*
 * Builds diagnostic entries and writes them to the system log while their behaviour is enabled.
 * One-shot entries pass through a temporary logger, so they leave the same way as assembled ones:
 * emitToNSLog applies the registered replacements, cuts the text and writes it. A timing entry
 * needs an earlier registerCurrentTime with the same tag. The shared tables are guarded by one
 * non-recursive mutex, so no entry may be emitted while holding it.
 */
#include "plaza/core/PZLogger.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "foundation/Format.h"
#include "foundation/SystemLog.h"

namespace {

constexpr size_t kMaxCharacters = 10000;
constexpr size_t kManyStartTimes = 1000;

struct Tables {
  uint64_t nextSerialNumber = 1111;
  std::map<std::string, std::string, std::less<>> replacements;
  std::map<const void*, uint64_t> startTimes;  // milliseconds since 1970, by tag
};

std::mutex gMutex;
// Callers hold gMutex while they use the result. The tables are never destroyed, so code that logs
// during process exit still finds them.
Tables& loggerTables() {
  static auto* t = new Tables;  // lives for the process
  return *t;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text matches everywhere, and the loop would never end. Searching resumes after
  // the inserted text, so replacing "a" by "aa" in "ba" gives "baa" and stops.
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The byte length of the first `limit` characters (code points) of UTF-8
// text, or npos when it has no more than `limit`.
size_t prefixBytes(const std::string& text, size_t limit) {
  // A code point takes at least one byte, so text this short cannot exceed the limit and needs no
  // scan.
  if (text.size() <= limit) return std::string::npos;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // For "aéb" (four bytes) and a limit of 2 this returns 3, the start of "b", so the cut never
    // splits a character.
    if (characters == limit) return i;
    ++characters;
  }
  return std::string::npos;
}

}  // namespace

bool PZLogger::isBehaviorEnabled(std::string_view loggingBehavior) {
  return PZSettings::isLoggingBehaviorEnabled(loggingBehavior);
}

PZLogger::PZLogger(std::string loggingBehavior) : loggingBehavior_(std::move(loggingBehavior)) {
  isActive_ = isBehaviorEnabled(loggingBehavior_);
  if (isActive_) {
    // The contents are engaged exactly when the logger is active; the append methods dereference
    // them relying on that.
    internalContents_.emplace();
    loggerSerialNumber_ = newSerialNumber();
  }
}

std::optional<std::string> PZLogger::contents() const { return internalContents_; }

void PZLogger::setContents(std::string_view contents) {
  if (isActive_) internalContents_ = std::string(contents);
}

void PZLogger::appendString(std::string_view string) {
  if (isActive_) internalContents_->append(string);
}

void PZLogger::appendFormat(const char* format, ...) {
  if (!isActive_) return;
  va_list args;
  va_start(args, format);
  internalContents_->append(plat::formatV(format, args));
  va_end(args);
}

void PZLogger::appendKey(std::string_view key, std::string_view value) {
  if (!isActive_ || value.empty()) return;
  internalContents_->append("  ").append(key).append(":\t").append(value).append("\n");
}

void PZLogger::emitToNSLog() {
  if (!isActive_) return;
  std::string entry = std::move(*internalContents_);
  // A moved-from string has unspecified contents, so a fresh one makes the next entry start empty.
  internalContents_.emplace();
  {
    std::lock_guard lock(gMutex);
    for (const auto& [from, to] : loggerTables().replacements) replaceAll(entry, from, to);
  }
  // The cut follows the replacements: done earlier, it could shorten a secret at the limit so that
  // it no longer matched. Both prefixes come on top of the limit.
  if (const size_t cut = prefixBytes(entry, kMaxCharacters); cut != std::string::npos) {
    entry = "TRUNCATED: " + entry.substr(0, cut);
  }
  plat::systemLog("PZSDKLog: " + entry);
}

uint64_t PZLogger::newSerialNumber() {
  std::lock_guard lock(gMutex);
  return loggerTables().nextSerialNumber++;
}

void PZLogger::singleShotLogEntry(std::string_view loggingBehavior, std::string_view logEntry) {
  if (!isBehaviorEnabled(loggingBehavior)) return;
  PZLogger logger{std::string(loggingBehavior)};
  logger.appendString(logEntry);
  logger.emitToNSLog();
}

void PZLogger::singleShotLogEntryFormatString(std::string_view loggingBehavior, const char* format, ...) {
  if (!isBehaviorEnabled(loggingBehavior)) return;
  va_list args;
  va_start(args, format);
  const std::string entry = plat::formatV(format, args);
  va_end(args);
  singleShotLogEntry(loggingBehavior, entry);
}

void PZLogger::singleShotLogEntryTimestampTag(std::string_view loggingBehavior, const void* timestampTag,
                                              const char* format, ...) {
  if (!isBehaviorEnabled(loggingBehavior)) return;
  va_list args;
  va_start(args, format);
  const std::string message = plat::formatV(format, args);
  va_end(args);
  uint64_t start = 0;
  {
    std::lock_guard lock(gMutex);
    auto it = loggerTables().startTimes.find(timestampTag);
    if (it == loggerTables().startTimes.end()) return;
    start = it->second;
    loggerTables().startTimes.erase(it);
  }
  const uint64_t now = PZUtility::currentTimeInMilliseconds();
  // The times are wall-clock, which can step back: a start of 5000 and a now of 4990 give 0
  // instead of a wrapped unsigned difference.
  singleShotLogEntry(loggingBehavior, message + std::to_string(now >= start ? now - start : 0) + " msec");
}

void PZLogger::registerCurrentTime(std::string_view loggingBehavior, const void* timestampTag) {
  if (!isBehaviorEnabled(loggingBehavior)) return;
  bool crowded = false;
  {
    std::lock_guard lock(gMutex);
    crowded = loggerTables().startTimes.size() >= kManyStartTimes;
  }
  // Logged after the lock is released, because emitting an entry takes the same mutex. This only
  // warns; the start is stored all the same.
  if (crowded) {
    singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                       "Unexpectedly large number of outstanding perf logging start times, something is likely "
                       "wrong.");
  }
  const uint64_t now = PZUtility::currentTimeInMilliseconds();
  std::lock_guard lock(gMutex);
  loggerTables().startTimes[timestampTag] = now;
}

void PZLogger::registerStringToReplace(std::string replace, std::optional<std::string> replaceWith) {
  std::lock_guard lock(gMutex);
  if (replaceWith) {
    loggerTables().replacements[std::move(replace)] = std::move(*replaceWith);
  } else if (auto it = loggerTables().replacements.find(replace); it != loggerTables().replacements.end()) {
    loggerTables().replacements.erase(it);
  }
}
