#pragma once
// How a crash reporter catches crashes and names the frames of its reports.

#include <cstdint>

class ZephraRPCrashReporterConfig {
 public:
  // Signal handler types.
  static constexpr uint64_t kSignalHandlerTypeBSD = 0;
  // Exception ports: there are none on Linux, enabling fails.
  static constexpr uint64_t kSignalHandlerTypeMach = 1;

  // Symbolication strategy bits.
  static constexpr uint64_t kSymbolicationStrategyNone = 0;
  static constexpr uint64_t kSymbolicationStrategySymbolTable = 1;
  static constexpr uint64_t kSymbolicationStrategyObjC = 2;
  static constexpr uint64_t kSymbolicationStrategyAll = 3;

  // BSD signal handlers, no symbol lookup.
  static ZephraRPCrashReporterConfig defaultConfiguration() { return {}; }

  ZephraRPCrashReporterConfig() = default;
  ZephraRPCrashReporterConfig(uint64_t signalHandlerType, uint64_t symbolicationStrategy)
      : signalHandlerType_(signalHandlerType), symbolicationStrategy_(symbolicationStrategy) {}

  uint64_t signalHandlerType() const { return signalHandlerType_; }
  uint64_t symbolicationStrategy() const { return symbolicationStrategy_; }

 private:
  uint64_t signalHandlerType_ = kSignalHandlerTypeBSD;
  uint64_t symbolicationStrategy_ = kSymbolicationStrategyNone;
};
