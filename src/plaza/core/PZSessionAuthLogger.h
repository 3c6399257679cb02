#pragma once
// PZSessionAuthLogger: logs one login of a session as implicit app events:
// its start, the start and end of each login method tried, and its end,
// each with the outcome, the error and the diagnostic extras gathered since
// the previous event.
//
// Every event carries seven parameters: "0_auth_logger_id" (the login's
// id), "1_timestamp_ms", "2_result" (a result word below), "3_method" (the
// method running), "4_error_code", "5_error_message" and "6_extras" (the
// extras as JSON text); each is an empty string unless filled in.
//
// The logger does not keep its session alive; once the session is gone, or
// without an id, nothing is logged.
//
// Threads: the session's thread.

#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

class PZSession;

inline constexpr const char* PZSessionAuthLoggerResultSuccess = "success";
inline constexpr const char* PZSessionAuthLoggerResultError = "error";
inline constexpr const char* PZSessionAuthLoggerResultCancelled = "cancelled";
inline constexpr const char* PZSessionAuthLoggerResultSkipped = "skipped";

inline constexpr const char* PZSessionAuthLoggerEventLoginStart = "pz_mobile_login_start";
inline constexpr const char* PZSessionAuthLoggerEventMethodStart = "pz_mobile_login_method_start";
inline constexpr const char* PZSessionAuthLoggerEventMethodComplete = "pz_mobile_login_method_complete";
inline constexpr const char* PZSessionAuthLoggerEventLoginComplete = "pz_mobile_login_complete";

class PZSessionAuthLogger {
 public:
  using OptionalString = std::optional<std::string>;

  // A new id and no method.
  explicit PZSessionAuthLogger(const std::shared_ptr<PZSession>& session);
  // The id given (a new one when none) and the method given.
  PZSessionAuthLogger(const std::shared_ptr<PZSession>& session, const OptionalString& ID,
                      const OptionalString& authMethod);

  // Merged into the extras, later values replacing earlier ones; they go
  // with the next event logged.
  void addExtrasForNextEvent(const plat::Value& extras);

  void logStartAuth();
  // Sets the method first.
  void logStartAuthMethod(const std::string& authMethodName);
  // Clears the method afterwards.
  void logEndAuthMethodWithResult(const std::string& result, const std::optional<plat::Error>& error);
  void logEndAuthWithResult(const std::string& result, const std::optional<plat::Error>& error);

  // The seven parameters every event starts from.
  plat::Value newEventParameters() const;
  // Puts the extras gathered under "6_extras" (they are emptied in any
  // case) and logs the event.
  void logEvent(const std::string& eventName, plat::Value params);
  // An outcome: the result word, and the error's code and message (those of
  // its inner error go to the extras).
  void logEvent(const std::string& eventName, const std::string& result, const std::optional<plat::Error>& error);

  const OptionalString& ID() const { return ID_; }
  void setID(OptionalString ID) { ID_ = std::move(ID); }
  const plat::Value& extras() const { return extras_; }
  void setExtras(plat::Value extras) { extras_ = std::move(extras); }
  std::shared_ptr<PZSession> session() const { return session_.lock(); }
  void setSession(const std::shared_ptr<PZSession>& session) { session_ = session; }
  const OptionalString& authMethod() const { return authMethod_; }
  void setAuthMethod(OptionalString authMethod) { authMethod_ = std::move(authMethod); }

 private:
  OptionalString ID_;
  plat::Value extras_ = plat::Value::Dictionary{};
  std::weak_ptr<PZSession> session_;
  OptionalString authMethod_;
};
