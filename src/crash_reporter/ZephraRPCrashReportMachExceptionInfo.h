/*
 * Pairs a Mach exception type with its list of codes, both kept as 64-bit numbers exactly as
 * given.
 */
#pragma once
// The Mach exception behind a report's signal.

#include <cstdint>
#include <vector>

class ZephraRPCrashReportMachExceptionInfo {
 public:
  ZephraRPCrashReportMachExceptionInfo(uint64_t type, std::vector<uint64_t> codes)
      : type_(type), codes_(std::move(codes)) {}

  uint64_t type() const { return type_; }
  const std::vector<uint64_t>& codes() const { return codes_; }

 private:
  uint64_t type_;
  std::vector<uint64_t> codes_;
};
