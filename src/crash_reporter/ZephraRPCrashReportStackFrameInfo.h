#pragma once
// One stack frame: its instruction pointer and, when the writer found one,
// its symbol.

#include <cstdint>
#include <optional>

#include "crash_reporter/ZephraRPCrashReportSymbolInfo.h"

class ZephraRPCrashReportStackFrameInfo {
 public:
  ZephraRPCrashReportStackFrameInfo(uint64_t instructionPointer,
                                    std::optional<ZephraRPCrashReportSymbolInfo> symbolInfo)
      : instructionPointer_(instructionPointer), symbolInfo_(std::move(symbolInfo)) {}

  uint64_t instructionPointer() const { return instructionPointer_; }
  const std::optional<ZephraRPCrashReportSymbolInfo>& symbolInfo() const { return symbolInfo_; }

 private:
  uint64_t instructionPointer_;
  std::optional<ZephraRPCrashReportSymbolInfo> symbolInfo_;
};
