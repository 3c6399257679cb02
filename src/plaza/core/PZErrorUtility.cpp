/*
 * Sorts errors into categories that tell the app how to react, with an optional message and a flag
 * for showing it. The public queries first pull the server's code and subcode out of the parsed
 * reply in the error's user info, then pass them to one classifier, so category, message and flag
 * come from the same decision. Login failures are judged by their reason text instead, and errors
 * of other domains are invalid. Two factories build errors in the shape of a server reply, so that
 * they travel through the same path as real ones.
 */
#include "plaza/core/PZErrorUtility.h"

#include <charconv>
#include <string_view>

#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTypes.h"
#include "plaza/core/PZUtility.h"

namespace {

// These two subcodes are put into errors made by syntheticError() and recognised again in
// classify(); both places must use the same values.
constexpr int32_t kSubcodeRetry = 65000;
constexpr int32_t kSubcodePasswordChangedSystem = 65001;

constexpr std::string_view kLockedText = "Your Plaza account is locked. Please log into www.plaza.invalid to continue.";
constexpr std::string_view kGenericDeviceText =
    "Something went wrong. Please make sure you're connected to the internet and try again.";

// One classification result. A null messageKey means there is no message for the user. The text is
// only a view, so whatever it points at must outlive the Outcome; apart from the device text,
// classify() passes literals.
struct Outcome {
  Outcome(PZErrorCategory category, const char* messageKey = nullptr, std::string_view defaultText = {},
          bool notify = false)
      : category(category), messageKey(messageKey), defaultText(defaultText), notify(notify) {}
  PZErrorCategory category;
  const char* messageKey;
  std::string_view defaultText;
  bool notify;
};

// An exact comparison with the five cancellation reasons, covering both login and reauthorization.
bool isCancellationReason(std::string_view reason) {
  for (const char* cancelled :
       {PZErrorLoginFailedReasonInlineCancelledValue, PZErrorLoginFailedReasonSystemCancelledValue,
        PZErrorLoginFailedReasonUserCancelledValue, PZErrorReauthorizeFailedReasonUserCancelled,
        PZErrorReauthorizeFailedReasonUserCancelledSystem}) {
    if (reason == cancelled) return true;
  }
  return false;
}

// The original error code of a failed login: a number, or a number's text.
std::optional<int64_t> integerOf(const plat::Value& value) {
  if (value.isNumber()) return value.integerValue();
  if (!value.isString()) return std::nullopt;
  const std::string& text = value.stringValue();
  int64_t parsed = 0;
  // The whole text must be a number: "15" gives 15, while "", "15x" and a value too large for 64
  // bits give none.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

std::string innerErrorDescription(const plat::Error& error) {
  // The nested error's own description is preferred; without a nested error, or when its
  // description is no string, the generic text stands in.
  const std::optional<plat::Error> inner = plat::Error::fromValue(error.userInfo()[PZErrorInnerErrorKey]);
  if (inner) {
    const plat::Value& description = inner->userInfo()[plat::kErrorDescriptionKey];
    if (description.isString()) return description.stringValue();
  }
  return std::string(kGenericDeviceText);
}

// Tests run from the specific to the general and the first match wins. The code and subcode count
// only for HTTP errors; a login failure is decided before they are looked at.
Outcome classify(const plat::Error& error, int32_t code, int32_t subcode, std::string& deviceText) {
  if (error.domain() != PZSDKDomain) return {PZErrorCategoryInvalid};
  if (error.code() == PZErrorLoginFailedCode) {
    const plat::Value& reason = error.userInfo()[PZErrorLoginFailedReason];
    const std::string& text = reason.stringValue();
    if (reason.isString() && isCancellationReason(text)) return {PZErrorCategoryUserCancelled};
    if (reason.isString() && text == PZErrorLoginFailedReasonSystemDisallowedWithoutErrorValue) {
      return {PZErrorCategoryServer, "PZE:OAuthDevice",
              "To use your Plaza account with this app, open Settings > Plaza and make sure this app is turned on.",
              true};
    }
    if (reason.isString() && text == PZErrorLoginFailedReasonSystemError) {
      // Stored in the caller's string because the Outcome returned next only views it; a local
      // string would be gone by the time the message is read.
      deviceText = innerErrorDescription(error);
      return {PZErrorCategoryServer, "PZE:DeviceError", deviceText, true};
    }
    const std::optional<int64_t> original = integerOf(error.userInfo()[PZErrorLoginFailedOriginalErrorCode]);
    // An absent or unreadable original code is not equal to 15 and so falls to the retry category.
    return {original == 15 ? PZErrorCategoryUserCancelled : PZErrorCategoryRetry};
  }
  if (error.code() != PZErrorHTTPError) return {PZErrorCategoryPlazaOther};

  // For these two codes the subcode picks the advice; an unlisted subcode leaves the switch for
  // the general answers below it.
  if (code == 102 || code == 190) {
    switch (subcode) {
      case kSubcodeRetry:
        // Reached by errors from pzerrorForRetry(): they carry code 190, yet must ask for a retry
        // and not for a new login.
        return {PZErrorCategoryRetry};
      case kSubcodePasswordChangedSystem:
        return {PZErrorCategoryAuthenticationReopenSession, "PZE:PasswordChangedDevice",
                "Your Plaza password has changed. To confirm your password, open Settings > Plaza and tap your name.",
                true};
      case 458:
        return {PZErrorCategoryAuthenticationReopenSession, "PZE:AppNotInstalled",
                "Please log into this app again to reconnect your Plaza account."};
      case 459:
        return {PZErrorCategoryRetry, "PZE:WebLogIn", kLockedText, true};
      case 460:
        // The remedy depends on where the session came from: a system account is mended in
        // Settings, other sessions by logging into the app again.
        if (PZErrorUtility::pzerrorIsErrorFromSystemSession(error)) {
          return {PZErrorCategoryAuthenticationReopenSession, "PZE:PasswordChangedDevice",
                  "Your Plaza password has changed. To confirm your password, open Settings > Plaza and tap your "
                  "name.",
                  true};
        }
        return {PZErrorCategoryAuthenticationReopenSession, "PZE:PasswordChanged",
                "Your Plaza password has changed. Please log into this app again to reconnect your Plaza account."};
      case 463:
        // For a system session the category stands alone, with no message to show.
        if (PZErrorUtility::pzerrorIsErrorFromSystemSession(error)) return {PZErrorCategoryAuthenticationReopenSession};
        return {PZErrorCategoryAuthenticationReopenSession, "PZE:ReconnectApplication",
                "Please log into this app again to reconnect your Plaza account."};
      case 464:
        return {PZErrorCategoryAuthenticationReopenSession, "PZE:Unconfirmed", kLockedText, true};
      default:
        break;
    }
    // Only 190 gets this advice: with subcode 0 and a system session it yields the Settings
    // message, while 102 in the same case yields the bare category below.
    if (code == 190 && PZErrorUtility::pzerrorIsErrorFromSystemSession(error)) {
      return {PZErrorCategoryAuthenticationReopenSession, "PZE:OAuthDevice",
              "To use your Plaza account with this app, open Settings > Plaza and make sure this app is turned on.",
              true};
    }
    return {PZErrorCategoryAuthenticationReopenSession};
  }
  if (code == 1 || code == 2) return {PZErrorCategoryServer};
  if (code == 4 || code == 17) return {PZErrorCategoryThrottling};
  // Both ends of the range count: 200 and 299 are permission errors, 300 falls through to the last
  // return.
  if (code == 10 || (code >= 200 && code <= 299)) {
    return {PZErrorCategoryPermissions, "PZE:GrantPermission",
            "This app doesn't have permission to do this. To change permissions, try logging into the app again."};
  }
  // Also the answer when the reply held no code, since the queries start from 0.
  return {PZErrorCategoryPlazaOther};
}

// Builds a reply of the form {"body": {"error": {"code": 190, "error_subcode": N}}}, the very path
// pzerrorGetCodeValueForError() walks. Changing the nesting or the keys in one place only would
// make these errors lose their category.
plat::Error syntheticError(int32_t subcode, const std::optional<plat::Error>& innerError) {
  plat::Value::Dictionary errorBody{{"code", plat::Value(190)}, {"error_subcode", plat::Value(subcode)}};
  plat::Value::Dictionary body{{"error", plat::Value(std::move(errorBody))}};
  plat::Value::Dictionary reply{{"body", plat::Value(std::move(body))}};
  plat::Value::Dictionary info{{PZErrorParsedJSONResponseKey, plat::Value(std::move(reply))}};
  // Kept under the inner-error key, where pzerrorIsErrorFromSystemSession() can still recognise an
  // account store error.
  if (innerError) info[PZErrorInnerErrorKey] = innerError->toValue();
  return plat::Error(PZSDKDomain, PZErrorHTTPError, plat::Value(std::move(info)));
}

}  // namespace

PZErrorCategory PZErrorUtility::pzerrorCategoryFromError(const plat::Error& error, int32_t code, int32_t subcode,
                                                         std::optional<std::string>* userMessage,
                                                         bool* shouldNotifyUser) {
  // Declared before the outcome, which may view it, and alive until the message has been made.
  std::string deviceText;
  const Outcome outcome = classify(error, code, subcode, deviceText);
  if (userMessage) {
    if (outcome.messageKey) {
      *userMessage = PZUtility::localizedStringForKey(outcome.messageKey, outcome.defaultText);
    } else {
      // Clears what the caller's variable held, so an old message cannot pass for this error's.
      userMessage->reset();
    }
  }
  // Independent of the message: some outcomes, such as a missing permission, have a text but leave
  // this false.
  if (shouldNotifyUser) *shouldNotifyUser = outcome.notify;
  return outcome.category;
}

std::string PZErrorUtility::errorDescription(const std::optional<plat::Error>& error) {
  if (!error) return "(null)";
  return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
         error->localizedDescription() + "\"";
}

PZErrorCategory PZErrorUtility::errorCategoryForError(const plat::Error& error) {
  // Zero is the "no code" value here; the extraction leaves its outputs alone when it finds
  // nothing.
  int32_t code = 0, subcode = 0;
  pzerrorGetCodeValueForError(error, 0, &code, &subcode);
  return pzerrorCategoryFromError(error, code, subcode, nullptr, nullptr);
}

std::optional<std::string> PZErrorUtility::userMessageForError(const plat::Error& error) {
  int32_t code = 0, subcode = 0;
  pzerrorGetCodeValueForError(error, 0, &code, &subcode);
  std::optional<std::string> message;
  pzerrorCategoryFromError(error, code, subcode, &message, nullptr);
  return message;
}

bool PZErrorUtility::shouldNotifyUserForError(const plat::Error& error) {
  int32_t code = 0, subcode = 0;
  pzerrorGetCodeValueForError(error, 0, &code, &subcode);
  bool notify = false;
  pzerrorCategoryFromError(error, code, subcode, nullptr, &notify);
  return notify;
}

bool PZErrorUtility::pzerrorIsErrorFromSystemSession(const plat::Error& error) {
  const plat::Value& loginType = error.userInfo()[PZErrorSessionLoginTypeKey];
  // Either of two signs is enough: the recorded login type, or an inner error from the account
  // store's domain.
  if (loginType.isInteger() && loginType.integerValue() == PZSessionLoginTypeSystemAccount) return true;
  const std::optional<plat::Error> inner = plat::Error::fromValue(error.userInfo()[PZErrorInnerErrorKey]);
  return inner && inner->domain() == PZAccountStoreErrorDomain;
}

// Reads the code and subcode from one reply. Each output is written only if it is wanted and its
// value is a number, so callers must set both beforehand.
void PZErrorUtility::pzerrorGetCodeValueForError(const plat::Error& error, size_t index, int32_t* code,
                                                 int32_t* subcode) {
  const plat::Value* reply = &error.userInfo()[PZErrorParsedJSONResponseKey];
  if (reply->isNull()) return;
  // A batch holds one reply per request and index picks among them; a single reply ignores the
  // index. An index past the end finds nothing.
  if (reply->isArray()) {
    const plat::Value::Array& replies = reply->arrayValue();
    if (index >= replies.size()) return;
    reply = &replies[index];
  }
  const plat::Value& body = (*reply)["body"];
  if (!body.isDictionary()) return;
  const plat::Value& graphError = body["error"];
  if (!graphError.isDictionary()) return;
  const plat::Value& codeValue = graphError["code"];
  if (code && codeValue.isNumber()) *code = static_cast<int32_t>(codeValue.integerValue());
  const plat::Value& subcodeValue = graphError["error_subcode"];
  if (subcode && subcodeValue.isNumber()) *subcode = static_cast<int32_t>(subcodeValue.integerValue());
}

// Classified again, the result takes this path: code 190, subcode 65000, retry category, no
// message.
plat::Error PZErrorUtility::pzerrorForRetry(const std::optional<plat::Error>& innerError) {
  return syntheticError(kSubcodeRetry, innerError);
}

// Classified again, this gives the reopen-session category with the changed-password message and
// asks for the user to be told.
plat::Error PZErrorUtility::pzerrorForSystemPasswordChange(const std::optional<plat::Error>& innerError) {
  return syntheticError(kSubcodePasswordChangedSystem, innerError);
}
