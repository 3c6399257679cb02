#pragma once
// The crash reporter's errors: one domain, a few codes, the message under
// plat::kErrorDescriptionKey.

#include <cstdint>
#include <string_view>

#include "foundation/Error.h"

inline constexpr const char* RPCrashReporterErrorDomain = "RPCrashReporterErrorDomain";

enum RPCrashReporterError : int64_t {
  RPCrashReporterErrorUnknown = 0,
  // An operating-system call failed; the inner error says which.
  RPCrashReporterErrorOperatingSystem = 1,
  // The bytes are not a crash report this reader understands.
  RPCrashReporterErrorCrashReportInvalid = 2,
  RPCrashReporterErrorResourceBusy = 3,
};

// An error of the domain with `description` as its message.
plat::Error RPCrashReporterMakeError(RPCrashReporterError code, std::string_view description);
// An RPCrashReporterErrorOperatingSystem error whose inner error is the
// POSIX error `posixCode`.
plat::Error RPCrashReporterMakePOSIXError(std::string_view description, int posixCode);
