#include "crash_reporter/RPCrashReporterError.h"

plat::Error RPCrashReporterMakeError(RPCrashReporterError code, std::string_view description) {
  plat::Value::Dictionary userInfo;
  userInfo.emplace(plat::kErrorDescriptionKey, plat::Value(std::string(description)));
  return plat::Error(RPCrashReporterErrorDomain, code, plat::Value(std::move(userInfo)));
}
