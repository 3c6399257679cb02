/*
 * Pairs a register's name with its value, held in 64 bits whatever the thread's real register
 * width; the text formatter chooses the printed width.
 */
#pragma once
// One register of the crashed thread.

#include <cstdint>
#include <string>

class ZephraRPCrashReportRegisterInfo {
 public:
  ZephraRPCrashReportRegisterInfo(std::string registerName, uint64_t registerValue)
      : registerName_(std::move(registerName)), registerValue_(registerValue) {}

  const std::string& registerName() const { return registerName_; }
  uint64_t registerValue() const { return registerValue_; }

 private:
  std::string registerName_;
  uint64_t registerValue_;
};
