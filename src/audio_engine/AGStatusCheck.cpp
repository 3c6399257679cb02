/*
 * Formats and logs audio status codes and builds error values from them. AGStatusCheck() passes
 * success through and counts failures under a mutex to decide whether AGLogStatusFailure() gets to
 * write a line. Both error builders end in AGErrorWithDescription().
 */
#include "audio_engine/AGStatusCheck.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "foundation/Format.h"
#include "foundation/SystemLog.h"
#include "sys/HostTime.h"

namespace {

// The four bytes of a status, most significant first, as characters.
void fourChars(OSStatus status, char out[5]) {
  // Many audio codes are four packed letters: 0x666D743F reads as "fmt?". Unsigned, so that the
  // shifts work on plain bits.
  const auto code = static_cast<uint32_t>(status);
  out[0] = char(code >> 24);
  out[1] = char(code >> 16);
  out[2] = char(code >> 8);
  out[3] = char(code);
  out[4] = 0;
}

// The rate limit of the status check, main-side threads only.
std::mutex gCheckMutex;
int gFailureCount = 0;
uint64_t gLastFailureTime = 0;

constexpr double kFailureQuietInterval = 2.0;
constexpr int kSuppressAfter = 10;
constexpr int kLogEvery = 500;

}  // namespace

void AGLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = plat::formatV(format, args);
  va_end(args);
  plat::systemLog(line);
}

bool AGStatusCheck(OSStatus status, const char* operation, const char* file, int line) {
  if (status == noErr) return true;
  bool log = true;
  bool suppressing = false;
  {
    std::lock_guard lock(gCheckMutex);
    const uint64_t now = plat::hostTime();
    // The interval runs from the latest failure, logged or not, so a steady stream of failures
    // stays suppressed until there is a pause of over 2 s.
    if (gFailureCount == 0 || now - gLastFailureTime > plat::secondsToHostTicks(kFailureQuietInterval)) {
      gFailureCount = 1;
    } else {
      ++gFailureCount;
      if (gFailureCount == kSuppressAfter) suppressing = true;
      // Failures 1 to 9 are logged, the 10th yields only the notice, and the next full lines come
      // at 500, 1000 and so on.
      if (gFailureCount >= kSuppressAfter) log = gFailureCount % kLogEvery == 0;
    }
    gLastFailureTime = now;
  }
  // Logged after the lock is released, so that other threads do not wait for the system log.
  if (suppressing) AGLog("Suppressing some messages");
  if (log) AGLogStatusFailure(status, operation, file, line);
  return false;
}

void AGLogStatusFailure(OSStatus status, const char* operation, const char* file, int line) {
  char chars[5];
  fourChars(status, chars);
  AGLog("%s:%d: %s result %d %08X %4.4s", file, line, operation, int(status), unsigned(status), chars);
}

plat::Error AGAudioControllerErrorWithMessage(std::string_view message, OSStatus status) {
  char chars[5];
  fourChars(status, chars);
  char tail[64];
  // A code with a leading zero byte, such as 5, ends the string at once and prints as four spaces.
  std::snprintf(tail, sizeof tail, " (error %d/%4.4s)", int(status), chars);
  std::string description(message);
  description += tail;
  return AGErrorWithDescription(AGOSStatusErrorDomain, status, description);
}

plat::Error AGErrorWithDescription(std::string_view domain, int64_t code, std::string_view text) {
  plat::Value::Dictionary userInfo;
  userInfo[plat::kErrorDescriptionKey] = plat::Value(std::string(text));
  return plat::Error(std::string(domain), code, plat::Value(std::move(userInfo)));
}
