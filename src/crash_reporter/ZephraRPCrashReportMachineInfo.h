/*
 * Describes the hardware a report came from: an optional model name, an optional processor and two
 * processor counts, none of them checked here. The text formatter takes the model name for its
 * header.
 */
#pragma once
// The machine section of a crash report.

#include <cstdint>
#include <optional>
#include <string>

#include "crash_reporter/ZephraRPCrashReportProcessorInfo.h"

class ZephraRPCrashReportMachineInfo {
 public:
  ZephraRPCrashReportMachineInfo(std::optional<std::string> modelName,
                                 std::optional<ZephraRPCrashReportProcessorInfo> processorInfo, uint64_t processorCount,
                                 uint64_t logicalProcessorCount)
      : modelName_(std::move(modelName)),
        processorInfo_(processorInfo),
        processorCount_(processorCount),
        logicalProcessorCount_(logicalProcessorCount) {}

  const std::optional<std::string>& modelName() const { return modelName_; }
  const std::optional<ZephraRPCrashReportProcessorInfo>& processorInfo() const { return processorInfo_; }
  uint64_t processorCount() const { return processorCount_; }
  uint64_t logicalProcessorCount() const { return logicalProcessorCount_; }

 private:
  std::optional<std::string> modelName_;
  // The text formatter's machineIsARM() reads this to decide whether r12 is printed as ip; none
  // counts as not ARM.
  std::optional<ZephraRPCrashReportProcessorInfo> processorInfo_;
  uint64_t processorCount_;
  uint64_t logicalProcessorCount_;
};
