/*
 * Scans a kernel release into three numbers, filling the version in place from left to right and
 * logging a release that yields fewer than three.
 */
#include "crash_reporter/ZephraRPCrashHostInfo.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "foundation/SystemLog.h"
#include "sys/SystemFacts.h"

ZephraRPCrashHostInfo::ZephraRPCrashHostInfo() {
  const auto release = plat::systemStringValue("kern.osrelease");
  if (!release) {
    // Saved first, because the calls below may change errno.
    const int error = errno;
    plat::systemLogf("Failed to fetch kern.osrelease value %d: %s", error, std::strerror(error));
    return;
  }
  *this = ZephraRPCrashHostInfo(*release);
}

ZephraRPCrashHostInfo::ZephraRPCrashHostInfo(std::string_view release) {
  uint64_t* const parts[] = {&darwinVersion_.major, &darwinVersion_.minor, &darwinVersion_.revision};
  const char* at = release.data();
  const char* const end = release.data() + release.size();
  size_t scanned = 0;
  // "6.1.0-18-amd64" gives 6, 1 and 0; "6.1" stops after two and leaves revision at 0.
  for (uint64_t* part : parts) {
    if (scanned > 0) {
      if (at == end || *at != '.') break;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, *part);
    if (error != std::errc()) break;
    at = next;
    ++scanned;
  }
  if (scanned < std::size(parts)) {
    plat::systemLogf("Unexpected kern.osrelease string format: %s", std::string(release).c_str());
  }
}
