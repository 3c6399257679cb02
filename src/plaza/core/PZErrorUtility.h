#pragma once
// PZErrorUtility: what to do about an error of the Plaza client — its
// category, the message for the user and whether to show it — read from the
// error's code, its login-failure reason and the Graph API code and subcode
// of the server reply it carries.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Error.h"

// The parsed server reply inside an HTTP error: one reply {"code", "body",
// ...} or, for a batch, the array of them.
inline constexpr const char* PZErrorParsedJSONResponseKey = "invalid.plaza.sdk:ParsedJSONResponseKey";
// The HTTP status of a reply error (200 when there was no response).
inline constexpr const char* PZErrorHTTPStatusCodeKey = "invalid.plaza.sdk:HTTPStatusCode";
// The login type (PZSessionLoginType) of the session an error came from.
inline constexpr const char* PZErrorSessionLoginTypeKey = "invalid.plaza.sdk:ErrorSessionLoginTypeKey";

// Login-failure reasons that mean the user cancelled.
inline constexpr const char* PZErrorLoginFailedReasonInlineCancelledValue = "invalid.plaza.sdk:InlineLoginCancelled";
inline constexpr const char* PZErrorLoginFailedReasonSystemCancelledValue = "invalid.plaza.sdk:SystemLoginCancelled";
inline constexpr const char* PZErrorLoginFailedReasonUserCancelledValue = "invalid.plaza.sdk:UserLoginCancelled";
inline constexpr const char* PZErrorReauthorizeFailedReasonUserCancelledSystem =
    "invalid.plaza.sdk:ErrorReauthorizeFailedReasonUserCancelledSystem";
// The system account refused without an error, or failed with one.
inline constexpr const char* PZErrorLoginFailedReasonSystemDisallowedWithoutErrorValue =
    "invalid.plaza.sdk:SystemLoginDisallowedWithoutError";
inline constexpr const char* PZErrorLoginFailedReasonSystemError = "invalid.plaza.sdk:SystemLoginError";
// The error domain of the system account store.
inline constexpr const char* PZAccountStoreErrorDomain = "invalid.accounts";

// Categories: what a caller can do about an error.
enum PZErrorCategory : int64_t {
  PZErrorCategoryInvalid = 0,  // not an error of the client
  PZErrorCategoryRetry = 1,
  PZErrorCategoryAuthenticationReopenSession = 2,
  PZErrorCategoryPermissions = 3,
  PZErrorCategoryServer = 4,
  PZErrorCategoryThrottling = 5,
  PZErrorCategoryUserCancelled = 6,
  PZErrorCategoryPlazaOther = -1,
};

class PZErrorUtility {
 public:
  // How an error reads in a log entry: its domain, code and description
  // ("Error Domain=<domain> Code=<code> \"<description>\""), or "(null)"
  // for none.
  static std::string errorDescription(const std::optional<plat::Error>& error);
  // Code and subcode read at index 0.
  static PZErrorCategory errorCategoryForError(const plat::Error& error);
  static std::optional<std::string> userMessageForError(const plat::Error& error);
  static bool shouldNotifyUserForError(const plat::Error& error);

  // Classifies with the given code and subcode; fills the out-parameters
  // that are given (the message is reset to none when the case has none).
  static PZErrorCategory pzerrorCategoryFromError(const plat::Error& error, int32_t code, int32_t subcode,
                                                  std::optional<std::string>* userMessage, bool* shouldNotifyUser);
  static bool pzerrorIsErrorFromSystemSession(const plat::Error& error);
  // Reads the Graph API error code and subcode of the reply (of the batch
  // element at `index`); leaves an out-parameter untouched when the reply
  // has no such number. An index past a batch reply reads nothing.
  static void pzerrorGetCodeValueForError(const plat::Error& error, size_t index, int32_t* code, int32_t* subcode);

  // The HTTP errors that stand for a request worth sending again (subcode
  // 65000) and for a changed system-account password (65001).
  static plat::Error pzerrorForRetry(const std::optional<plat::Error>& innerError);
  static plat::Error pzerrorForSystemPasswordChange(const std::optional<plat::Error>& innerError);
};
