#pragma once
// The system section of a crash report.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ZephraRPCrashReportSystemInfo {
 public:
  using Date = std::chrono::sys_seconds;

  ZephraRPCrashReportSystemInfo(int32_t operatingSystem, std::string operatingSystemVersion,
                                std::optional<std::string> operatingSystemBuild, int32_t architecture,
                                std::optional<Date> timestamp)
      : operatingSystem_(operatingSystem),
        operatingSystemVersion_(std::move(operatingSystemVersion)),
        operatingSystemBuild_(std::move(operatingSystemBuild)),
        architecture_(architecture),
        timestamp_(timestamp) {}

  // plat::darwin::kOS… as written; values outside the list are kept.
  int32_t operatingSystem() const { return operatingSystem_; }
  const std::string& operatingSystemVersion() const { return operatingSystemVersion_; }
  const std::optional<std::string>& operatingSystemBuild() const { return operatingSystemBuild_; }
  // plat::darwin::kArchitecture…, the legacy field.
  int32_t architecture() const { return architecture_; }
  // None when the writer could not read the clock.
  const std::optional<Date>& timestamp() const { return timestamp_; }

 private:
  int32_t operatingSystem_;
  std::string operatingSystemVersion_;
  std::optional<std::string> operatingSystemBuild_;
  int32_t architecture_;
  std::optional<Date> timestamp_;
};
