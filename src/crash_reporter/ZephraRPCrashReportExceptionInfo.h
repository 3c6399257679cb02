/*
 * Holds the name, reason and optional backtrace of an exception, moved in at construction and
 * read-only afterwards. The text formatter prints the name and reason whenever this section is
 * present.
 */
#pragma once
// The uncaught exception that ended the reported process.

#include <optional>
#include <string>
#include <vector>

#include "crash_reporter/ZephraRPCrashReportStackFrameInfo.h"

class ZephraRPCrashReportExceptionInfo {
 public:
  using Frames = std::vector<ZephraRPCrashReportStackFrameInfo>;

  ZephraRPCrashReportExceptionInfo(std::string exceptionName, std::string exceptionReason,
                                   std::optional<Frames> stackFrames = std::nullopt)
      : exceptionName_(std::move(exceptionName)),
        exceptionReason_(std::move(exceptionReason)),
        stackFrames_(std::move(stackFrames)) {}

  const std::string& exceptionName() const { return exceptionName_; }
  const std::string& exceptionReason() const { return exceptionReason_; }
  // None when the exception came without a backtrace.
  const std::optional<Frames>& stackFrames() const { return stackFrames_; }

 private:
  std::string exceptionName_;
  std::string exceptionReason_;
  // None and an empty list stay distinct here, though the text formatter leaves out the backtrace
  // for both.
  std::optional<Frames> stackFrames_;
};
