#pragma once
// Turns a decoded crash report into bytes of some presentation.

#include <optional>
#include <string>

#include "foundation/Error.h"

class ZephraRPCrashReport;

class RPCrashReportFormatter {
 public:
  virtual ~RPCrashReportFormatter() = default;
  // The formatted report; none with *error set when it cannot be formatted.
  virtual std::optional<std::string> formatReport(const ZephraRPCrashReport& report, plat::Error* error) const = 0;
};
