/*
 * Holds a signal's name and code as text, ready to print, with an address; the text formatter
 * writes all three into the report's exception lines.
 */
#pragma once
// The signal that ended the reported process.

#include <cstdint>
#include <string>

class ZephraRPCrashReportSignalInfo {
 public:
  ZephraRPCrashReportSignalInfo(std::string name, std::string code, uint64_t address)
      : name_(std::move(name)), code_(std::move(code)), address_(address) {}

  const std::string& name() const { return name_; }
  const std::string& code() const { return code_; }
  uint64_t address() const { return address_; }

 private:
  std::string name_;
  std::string code_;
  uint64_t address_;
};
