#pragma once
// The name, parent and start time of a process, as the kernel records them.

#include <cstdint>
#include <optional>
#include <string>

class ZephraRPCrashProcessInfo {
 public:
  struct TimeValue {
    int64_t seconds = 0;
    int32_t microseconds = 0;
  };

  // The calling process; none when its record cannot be read.
  static std::optional<ZephraRPCrashProcessInfo> currentProcessInfo();
  // Process `processID`; none when there is no such process or the kernel
  // refuses its record.
  static std::optional<ZephraRPCrashProcessInfo> createWithProcessID(int32_t processID);

  int32_t processID() const { return processID_; }
  const std::string& processName() const { return processName_; }
  int32_t parentProcessID() const { return parentProcessID_; }
  // Wall-clock time since 1970-01-01 UTC.
  TimeValue startTime() const { return startTime_; }

 private:
  ZephraRPCrashProcessInfo(int32_t processID, std::string processName, int32_t parentProcessID, TimeValue startTime)
      : processID_(processID),
        processName_(std::move(processName)),
        parentProcessID_(parentProcessID),
        startTime_(startTime) {}

  int32_t processID_;
  std::string processName_;
  int32_t parentProcessID_;
  TimeValue startTime_;
};
