#pragma once
// The kernel version of the host, as major, minor and revision numbers
// scanned from the kernel release ("kern.osrelease").

#include <cstdint>
#include <string_view>

class ZephraRPCrashHostInfo {
 public:
  struct DarwinVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t revision = 0;
  };

  // Reads the running kernel's release; a failure to read is logged and
  // leaves the version at zero.
  ZephraRPCrashHostInfo();
  // Scans `release`: three numbers with "." between them; text after the
  // third (as in "6.1.0-18-amd64") is allowed. A release without three
  // numbers is logged and keeps what was scanned.
  explicit ZephraRPCrashHostInfo(std::string_view release);

  static ZephraRPCrashHostInfo currentHostInfo() { return ZephraRPCrashHostInfo(); }

  DarwinVersion darwinVersion() const { return darwinVersion_; }

 private:
  DarwinVersion darwinVersion_;
};
