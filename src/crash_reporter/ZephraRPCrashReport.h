#pragma once
// A decoded crash report: the sections of a report file as immutable
// objects. A report file is "rpcrash", a version byte (1) and one protobuf
// report message; every section the model needs must be there, otherwise
// creation fails with an RPCrashReporterErrorCrashReportInvalid error whose
// message names what is wrong.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crash_reporter/ZephraRPCrashReportApplicationInfo.h"
#include "crash_reporter/ZephraRPCrashReportBinaryImageInfo.h"
#include "crash_reporter/ZephraRPCrashReportExceptionInfo.h"
#include "crash_reporter/ZephraRPCrashReportMachExceptionInfo.h"
#include "crash_reporter/ZephraRPCrashReportMachineInfo.h"
#include "crash_reporter/ZephraRPCrashReportProcessInfo.h"
#include "crash_reporter/ZephraRPCrashReportSignalInfo.h"
#include "crash_reporter/ZephraRPCrashReportSystemInfo.h"
#include "crash_reporter/ZephraRPCrashReportThreadInfo.h"
#include "foundation/Error.h"

class ZephraRPCrashReport {
 public:
  using UUID = std::array<uint8_t, 16>;

  // The report in `data` (a whole report file), or none with the first
  // problem met in *error.
  static std::optional<ZephraRPCrashReport> createWithData(std::string_view data, plat::Error* error = nullptr);

  const ZephraRPCrashReportSystemInfo& systemInfo() const { return systemInfo_; }
  bool hasMachineInfo() const { return machineInfo_.has_value(); }
  const std::optional<ZephraRPCrashReportMachineInfo>& machineInfo() const { return machineInfo_; }
  const ZephraRPCrashReportApplicationInfo& applicationInfo() const { return applicationInfo_; }
  bool hasProcessInfo() const { return processInfo_.has_value(); }
  const std::optional<ZephraRPCrashReportProcessInfo>& processInfo() const { return processInfo_; }
  const ZephraRPCrashReportSignalInfo& signalInfo() const { return signalInfo_; }
  const std::optional<ZephraRPCrashReportMachExceptionInfo>& machExceptionInfo() const { return machExceptionInfo_; }
  // At least one of each.
  const std::vector<ZephraRPCrashReportThreadInfo>& threads() const { return threads_; }
  const std::vector<ZephraRPCrashReportBinaryImageInfo>& images() const { return images_; }
  bool hasExceptionInfo() const { return exceptionInfo_.has_value(); }
  const std::optional<ZephraRPCrashReportExceptionInfo>& exceptionInfo() const { return exceptionInfo_; }
  // The report's own identifier, when the writer gave one.
  const std::optional<UUID>& uuidRef() const { return uuid_; }

  // The first image, in the order of images(), that holds `address`; null
  // when none does.
  const ZephraRPCrashReportBinaryImageInfo* imageForAddress(uint64_t address) const;

 private:
  ZephraRPCrashReport(ZephraRPCrashReportSystemInfo systemInfo, ZephraRPCrashReportApplicationInfo applicationInfo,
                      ZephraRPCrashReportSignalInfo signalInfo)
      : systemInfo_(std::move(systemInfo)),
        applicationInfo_(std::move(applicationInfo)),
        signalInfo_(std::move(signalInfo)) {}

  ZephraRPCrashReportSystemInfo systemInfo_;
  std::optional<ZephraRPCrashReportMachineInfo> machineInfo_;
  ZephraRPCrashReportApplicationInfo applicationInfo_;
  std::optional<ZephraRPCrashReportProcessInfo> processInfo_;
  ZephraRPCrashReportSignalInfo signalInfo_;
  std::optional<ZephraRPCrashReportMachExceptionInfo> machExceptionInfo_;
  std::vector<ZephraRPCrashReportThreadInfo> threads_;
  std::vector<ZephraRPCrashReportBinaryImageInfo> images_;
  std::optional<ZephraRPCrashReportExceptionInfo> exceptionInfo_;
  std::optional<UUID> uuid_;
};
