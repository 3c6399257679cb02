#pragma once
// The symbol a stack frame lies in.

#include <cstdint>
#include <string>

class ZephraRPCrashReportSymbolInfo {
 public:
  ZephraRPCrashReportSymbolInfo(std::string symbolName, uint64_t startAddress, uint64_t endAddress)
      : symbolName_(std::move(symbolName)), startAddress_(startAddress), endAddress_(endAddress) {}

  const std::string& symbolName() const { return symbolName_; }
  uint64_t startAddress() const { return startAddress_; }
  // 0 when the report does not say.
  uint64_t endAddress() const { return endAddress_; }

 private:
  std::string symbolName_;
  uint64_t startAddress_;
  uint64_t endAddress_;
};
