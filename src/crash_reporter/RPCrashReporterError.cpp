/*
 * Builds the domain's errors from user-info dictionaries, nesting a POSIX error as a value under
 * the underlying-error key for failed system calls.
 */
#include "crash_reporter/RPCrashReporterError.h"

#include <cstring>
#include <string>

#include "foundation/OutputStream.h"

plat::Error RPCrashReporterMakeError(RPCrashReporterError code, std::string_view description) {
  plat::Value::Dictionary userInfo;
  userInfo.emplace(plat::kErrorDescriptionKey, plat::Value(std::string(description)));
  return plat::Error(RPCrashReporterErrorDomain, code, plat::Value(std::move(userInfo)));
}

plat::Error RPCrashReporterMakePOSIXError(std::string_view description, int posixCode) {
  // The system's text goes into the inner error, while the caller's description stays on the outer
  // one. It is copied, as strerror may reuse its buffer.
  plat::Value::Dictionary inner{{plat::kErrorDescriptionKey, plat::Value(std::string(std::strerror(posixCode)))}};
  plat::Value::Dictionary userInfo{
      {plat::kErrorDescriptionKey, plat::Value(std::string(description))},
      {plat::kErrorUnderlyingKey, plat::Error(plat::kPOSIXErrorDomain, posixCode, plat::Value(std::move(inner))).toValue()}};
  return plat::Error(RPCrashReporterErrorDomain, RPCrashReporterErrorOperatingSystem, plat::Value(std::move(userInfo)));
}
