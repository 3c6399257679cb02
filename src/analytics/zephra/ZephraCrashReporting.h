#pragma once
// The crash reporter as the sessions use it, when crash reporting is on (it
// starts off and nothing in the program turns it on): the crash reporter
// module's reporter for the main bundle, unless a factory was installed.

#include <functional>
#include <memory>
#include <optional>

#include "foundation/Error.h"
#include "foundation/Value.h"

class ZephraCrashReporting {
 public:
  using Data = plat::Value::Data;

  virtual ~ZephraCrashReporting() = default;
  virtual bool enableCrashReporter(plat::Error* error) = 0;
  virtual bool hasPendingCrashReport() = 0;
  virtual std::optional<Data> loadPendingCrashReportData(plat::Error* error) = 0;
  virtual void purgePendingCrashReport() = 0;
  virtual std::optional<Data> generateLiveReport(plat::Error* error) = 0;

  // Makes a reporter with BSD signal handlers and symbolication strategy 3
  // (the only configuration the client uses), through the factory when one
  // is installed (an empty one restores the default).
  using Factory = std::function<std::shared_ptr<ZephraCrashReporting>()>;
  static void setFactory(Factory factory);
  static std::shared_ptr<ZephraCrashReporting> create();
};
