/*
 * Builds the parameters of each login event and hands the event to PZAppEvents. The start and end
 * calls all begin with newEventParameters, the end calls add the result and error fields, and all
 * finish in the two-argument logEvent, which attaches the pending extras and empties them. The
 * method name is shared state: it is set before the method's start event is built and cleared
 * after its complete event, so that both carry it.
 */
#include "plaza/core/PZSessionAuthLogger.h"

#include <chrono>
#include <cmath>

#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZUtility.h"

namespace {

// The error's message: its "error_message", else its login-failure reason.
const plat::Value* messageOf(const plat::Error& error) {
  const plat::Value& info = error.userInfo();
  if (const plat::Value* message = info.find("error_message")) return message;
  return info.find(PZErrorLoginFailedReason);
}

// The login-failure's original code, else the error's own code as text.
plat::Value codeTextOf(const plat::Error& error) {
  // The original code is returned with whatever type it has in the user info; only the fallback is
  // turned into text.
  if (const plat::Value* original = error.userInfo().find(PZErrorLoginFailedOriginalErrorCode)) return *original;
  return plat::Value(std::to_string(error.code()));
}

}  // namespace

PZSessionAuthLogger::PZSessionAuthLogger(const std::shared_ptr<PZSession>& session)
    : PZSessionAuthLogger(session, std::nullopt, std::nullopt) {}

// A missing ID is replaced once, here, so the login's events share one id until setID changes it.
PZSessionAuthLogger::PZSessionAuthLogger(const std::shared_ptr<PZSession>& session, const OptionalString& ID,
                                         const OptionalString& authMethod)
    : ID_(ID ? *ID : PZUtility::newUUIDString()), session_(session), authMethod_(authMethod) {}

void PZSessionAuthLogger::addExtrasForNextEvent(const plat::Value& extras) {
  // Anything but a dictionary is ignored, and the extras gathered so far stay as they are.
  if (!extras.isDictionary()) return;
  for (const auto& [key, value] : extras.dictionaryValue()) extras_.set(key, value);
}

void PZSessionAuthLogger::logStartAuth() { logEvent(PZSessionAuthLoggerEventLoginStart, newEventParameters()); }

void PZSessionAuthLogger::logStartAuthMethod(const std::string& authMethodName) {
  authMethod_ = authMethodName;
  logEvent(PZSessionAuthLoggerEventMethodStart, newEventParameters());
}

void PZSessionAuthLogger::logEndAuthMethodWithResult(const std::string& result,
                                                     const std::optional<plat::Error>& error) {
  logEvent(PZSessionAuthLoggerEventMethodComplete, result, error);
  authMethod_.reset();
}

void PZSessionAuthLogger::logEndAuthWithResult(const std::string& result, const std::optional<plat::Error>& error) {
  logEvent(PZSessionAuthLoggerEventLoginComplete, result, error);
}

plat::Value PZSessionAuthLogger::newEventParameters() const {
  const auto sinceEpoch = PZUtility::currentDate().time_since_epoch();
  // std::round takes ties away from zero.
  const double milliseconds = std::round(std::chrono::duration<double, std::milli>(sinceEpoch).count());
  return plat::Value(plat::Value::Dictionary{
      {"0_auth_logger_id", plat::Value(ID_.value_or(""))},
      {"1_timestamp_ms", plat::Value(milliseconds)},
      {"2_result", plat::Value("")},
      {"3_method", plat::Value(authMethod_.value_or(""))},
      {"4_error_code", plat::Value("")},
      {"5_error_message", plat::Value("")},
      {"6_extras", plat::Value("")},
  });
}

void PZSessionAuthLogger::logEvent(const std::string& eventName, plat::Value params) {
  // The strong reference is held to the end of the call, so the session cannot go away between the
  // check and the logging.
  const std::shared_ptr<PZSession> session = session_.lock();
  if (!session || !ID_) return;
  // Extras that cannot be encoded do not stop the event: it goes out with the "6_extras" value it
  // came with.
  if (auto json = PZUtility::simpleJSONEncode(extras_)) params.set("6_extras", plat::Value(std::move(*json)));
  extras_ = plat::Value::Dictionary{};
  PZAppEvents::logImplicitEvent(eventName, std::nullopt, std::move(params), session);
}

void PZSessionAuthLogger::logEvent(const std::string& eventName, const std::string& result,
                                   const std::optional<plat::Error>& error) {
  plat::Value params = newEventParameters();
  params.set("2_result", plat::Value(result));
  // Only an error of the SDK's own domain has its message and inner error unpacked. An error of
  // another domain gives just its code, as a number and not as text.
  if (error && error->domain() == PZSDKDomain) {
    if (const plat::Value* message = messageOf(*error)) params.set("5_error_message", *message);
    params.set("4_error_code", codeTextOf(*error));
    // A missing inner error reads as an empty one: no message, code "0".
    const plat::Value* innerValue = error->userInfo().find(PZErrorInnerErrorKey);
    const plat::Error inner =
        (innerValue ? plat::Error::fromValue(*innerValue) : std::nullopt).value_or(plat::Error());
    plat::Value innerExtras = plat::Value::Dictionary{};
    if (const plat::Value* message = messageOf(inner)) innerExtras.set("inner_error_message", *message);
    innerExtras.set("inner_error_code", codeTextOf(inner));
    // The inner error travels through the pending extras, so this must come before the logEvent
    // call below, which encodes and empties them.
    addExtrasForNextEvent(innerExtras);
  } else if (error) {
    params.set("4_error_code", plat::Value(static_cast<int64_t>(error->code())));
  }
  logEvent(eventName, std::move(params));
}
