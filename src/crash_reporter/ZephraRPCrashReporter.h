#pragma once
// The crash reporter's one entry point. Once enabled in a process, a fatal
// signal (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP) or an uncaught
// C++ exception on any thread writes a report of the whole process to
// "live_report.rpcrash" in the reporter's directory under the application
// home's Library/Caches; the next start finds, loads and purges it. Live
// reports of the running process can be made at any time.
//
// Nothing is sent anywhere from here: callers keep the report's bytes.

#include <sys/types.h>

#include <csignal>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crash_reporter/ZephraRPCrashReporterConfig.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class Bundle;
}

// Called on the crashing thread after a report was written, with the
// signal's information, its user context and the context given here. Must
// be async-signal-safe.
struct ZephraRPCrashCallbacks {
  uint16_t version = 0;
  void* context = nullptr;
  void (*handleSignal)(siginfo_t* info, void* userContext, void* context) = nullptr;
};

class ZephraRPCrashReporter {
 public:
  using Data = plat::Value::Data;

  // The reporter's name for its data directory, under the caches directory.
  static constexpr const char* kDataDirectoryIdentifier = "com.zephra.rpcrash.data";
  static constexpr const char* kPendingReportFileName = "live_report.rpcrash";
  static constexpr const char* kQueueDirectoryName = "queued_reports";
  // The most bytes a report written here takes: frames and images that
  // would pass it are left out.
  static constexpr size_t kReportByteLimit = 65536;

  // One reporter for the main bundle with the default configuration.
  static ZephraRPCrashReporter& sharedReporter();

  // The main bundle's identity and `config`.
  explicit ZephraRPCrashReporter(const ZephraRPCrashReporterConfig& config = {});
  // The bundle's identifier (else the process name, with a warning) and
  // its "CFBundleVersion" (else "", with a warning).
  ZephraRPCrashReporter(const plat::Bundle& bundle, const ZephraRPCrashReporterConfig& config);
  ZephraRPCrashReporter(std::string applicationIdentifier, std::string applicationVersion,
                        const ZephraRPCrashReporterConfig& config);
  ZephraRPCrashReporter(const ZephraRPCrashReporter&) = delete;
  ZephraRPCrashReporter& operator=(const ZephraRPCrashReporter&) = delete;

  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::string& applicationVersion() const { return applicationVersion_; }
  const std::string& crashReportDirectory() const { return crashReportDirectory_; }
  std::string queuedCrashReportDirectory() const;
  std::string crashReportPath() const;

  bool hasPendingCrashReport() const;
  std::optional<Data> loadPendingCrashReportData(plat::Error* error = nullptr) const;
  bool purgePendingCrashReport(plat::Error* error = nullptr) const;

  // Installs the crash-time handlers; once per process (a second enable,
  // of any reporter, fails with RPCrashReporterErrorResourceBusy, even when
  // the first failed).
  bool enableCrashReporter(plat::Error* error = nullptr);
  bool enabled() const { return enabled_; }

  // A report of the whole process with the calling thread as the crashed
  // one, or with thread `thread` (a thread id) as the crashed one, the
  // calling thread then left out.
  std::optional<Data> generateLiveReport(plat::Error* error = nullptr);
  std::optional<Data> generateLiveReportWithThread(pid_t thread, plat::Error* error = nullptr);

  // Before enabling only; throws plat::Exception "RPCrashReporterException"
  // once enabled.
  void setCrashCallbacks(const ZephraRPCrashCallbacks& callbacks);

  // The writer's strategy bits for a configuration's strategy.
  static uint32_t mapToAsyncSymbolicationStrategy(uint64_t strategy);

  // Brings the crash-time image list up to date with the loader. Runs at
  // the first reporter's creation, at enable, before each live report and
  // each second on the main run loop while a reporter is enabled.
  static void refreshImageList();

 private:
  bool populateCrashReportDirectory(plat::Error* error) const;

  ZephraRPCrashReporterConfig config_;
  bool enabled_ = false;
  std::string applicationIdentifier_;
  std::string applicationVersion_;
  std::string crashReportDirectory_;
};
