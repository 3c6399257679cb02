/*
 * Chooses the crash reporter the client gets: create() asks the installed factory or, without one,
 * wraps the crash reporter module's own class. Callers see just the abstract interface, so a
 * replacement needs no change on their side.
 */
#include "analytics/zephra/ZephraCrashReporting.h"

#include <mutex>

#include "crash_reporter/ZephraRPCrashReporter.h"

namespace {

// The crash reporter module's reporter, as the sessions use it.
class RPCrashReporting final : public ZephraCrashReporting {
 public:
  // The configuration is fixed here; constructing does not enable anything, which takes a call to
  // enableCrashReporter.
  RPCrashReporting()
      : reporter_(ZephraRPCrashReporterConfig(ZephraRPCrashReporterConfig::kSignalHandlerTypeBSD,
                                              ZephraRPCrashReporterConfig::kSymbolicationStrategyAll)) {}

  bool enableCrashReporter(plat::Error* error) override { return reporter_.enableCrashReporter(error); }
  bool hasPendingCrashReport() override { return reporter_.hasPendingCrashReport(); }
  std::optional<Data> loadPendingCrashReportData(plat::Error* error) override {
    return reporter_.loadPendingCrashReportData(error);
  }
  void purgePendingCrashReport() override { reporter_.purgePendingCrashReport(); }
  std::optional<Data> generateLiveReport(plat::Error* error) override { return reporter_.generateLiveReport(error); }

 private:
  ZephraRPCrashReporter reporter_;
};

std::mutex gLock;
ZephraCrashReporting::Factory gFactory;

}  // namespace

void ZephraCrashReporting::setFactory(Factory factory) {
  std::lock_guard lock(gLock);
  gFactory = std::move(factory);
}

std::shared_ptr<ZephraCrashReporting> ZephraCrashReporting::create() {
  Factory factory;
  {
    std::lock_guard lock(gLock);
    // Copied under the lock but called outside it, so that a factory may itself call setFactory or
    // create() without deadlock.
    factory = gFactory;
  }
  if (factory) return factory();
  return std::make_shared<RPCrashReporting>();
}
