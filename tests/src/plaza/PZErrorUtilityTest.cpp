/*
 * Checks how PZErrorUtility turns an error and its code pair into a category, a message for the
 * user and a notify flag. Two helpers build the errors: one for failed logins, whose reason or
 * original code decides, and one for HTTP failures, where the code and subcode decide. A table
 * drives the classification directly; the later tests go through the accessors, which first dig
 * the codes out of the parsed reply stored in the error's userInfo. The last test fixes how that
 * digging treats batches, wrong types and missing parts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/Json.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTypes.h"
#include "support/PlazaFixture.h"

namespace {

using plat::Value;

struct PZErrorUtilityTest : plazatest::PlazaFixture {};

// A key goes into userInfo when its argument is given, so a null reason leaves the reason key
// absent instead of storing an empty value. The inner error is stored in its serialised form,
// because userInfo holds values and not error objects.
plat::Error loginError(const char* reason, std::optional<Value> originalCode = std::nullopt,
                       std::optional<plat::Error> inner = std::nullopt) {
  Value::Dictionary info;
  if (reason) info[PZErrorLoginFailedReason] = Value(reason);
  if (originalCode) info[PZErrorLoginFailedOriginalErrorCode] = *originalCode;
  if (inner) info[PZErrorInnerErrorKey] = inner->toValue();
  return plat::Error(PZSDKDomain, PZErrorLoginFailedCode, Value(std::move(info)));
}

// Carries no parsed reply: the table below passes code and subcode separately, so the login type
// is the one thing here that varies between two such errors.
plat::Error httpError(bool system) {
  Value::Dictionary info;
  if (system) info[PZErrorSessionLoginTypeKey] = Value(static_cast<int64_t>(PZSessionLoginTypeSystemAccount));
  return plat::Error(PZSDKDomain, PZErrorHTTPError, Value(std::move(info)));
}

// The number at the front of a row's name groups the rows that exercise the same rule. Several
// rows share a code pair and differ in one other input, which pins down what that input changes.
TEST_F(PZErrorUtilityTest, EveryClassificationRow) {
  const std::string locked = "Your Plaza account is locked. Please log into www.plaza.invalid to continue.";
  const std::string oauth =
      "To use your Plaza account with this app, open Settings > Plaza and make sure this app is turned on.";
  const std::string changedDevice =
      "Your Plaza password has changed. To confirm your password, open Settings > Plaza and tap your name.";
  const std::string reconnect = "Please log into this app again to reconnect your Plaza account.";
  const std::string generic = "Something went wrong. Please make sure you're connected to the internet and try again.";
  struct Case {
    const char* row;
    plat::Error error;
    int32_t code, subcode;
    int64_t category;
    std::optional<std::string> message;
    bool notify;
  };
  // The same pair gives different answers depending on the error around it. 190/460 is category 0
  // in a foreign domain, 2 for an HTTP error, and -1 for error code 7 in the SDK's own domain.
  // With 190/460 the system login type changes the message and turns notify on, while the category
  // stays 2. For failed logins the original code counts as 15 whether it is stored as a number or
  // as text.
  const Case cases[] = {
      {"1 other domain", plat::Error("elsewhere", 5), 190, 460, 0, std::nullopt, false},
      {"2 user cancelled", loginError(PZErrorLoginFailedReasonUserCancelledValue), 0, 0, 6, std::nullopt, false},
      {"2 reauthorise cancelled (system)", loginError(PZErrorReauthorizeFailedReasonUserCancelledSystem), 0, 0, 6,
       std::nullopt, false},
      {"3 system disallowed", loginError(PZErrorLoginFailedReasonSystemDisallowedWithoutErrorValue), 0, 0, 4, oauth,
       true},
      {"4 system error with inner description",
       loginError(PZErrorLoginFailedReasonSystemError, std::nullopt,
                  plat::Error("inner", 1, Value(Value::Dictionary{{plat::kErrorDescriptionKey, Value("No network")}}))),
       0, 0, 4, "No network", true},
      {"4 system error without inner", loginError(PZErrorLoginFailedReasonSystemError), 0, 0, 4, generic, true},
      {"5 original code 15", loginError("other", Value(15)), 0, 0, 6, std::nullopt, false},
      {"5 original code \"15\" as text", loginError("other", Value("15")), 0, 0, 6, std::nullopt, false},
      {"5 original code 16", loginError("other", Value(16)), 0, 0, 1, std::nullopt, false},
      {"5 no reason", loginError(nullptr), 0, 0, 1, std::nullopt, false},
      {"6 retry subcode", httpError(false), 102, 65000, 1, std::nullopt, false},
      {"7 system password change", httpError(false), 190, 65001, 2, changedDevice, true},
      {"8 app not installed", httpError(false), 190, 458, 2, reconnect, false},
      {"9 locked", httpError(false), 102, 459, 1, locked, true},
      {"10 password changed, system", httpError(true), 190, 460, 2, changedDevice, true},
      {"11 password changed", httpError(false), 190, 460, 2,
       "Your Plaza password has changed. Please log into this app again to reconnect your Plaza account.", false},
      {"12 reconnect, system", httpError(true), 190, 463, 2, std::nullopt, false},
      {"13 reconnect", httpError(false), 102, 463, 2, reconnect, false},
      {"14 unconfirmed", httpError(false), 190, 464, 2, locked, true},
      {"15 190 without subcode, system", httpError(true), 190, 0, 2, oauth, true},
      {"15 190 subcode 65002, system", httpError(true), 190, 65002, 2, oauth, true},
      {"16 102 without subcode, system", httpError(true), 102, 0, 2, std::nullopt, false},
      {"16 190 subcode 461", httpError(false), 190, 461, 2, std::nullopt, false},
      {"17 server", httpError(false), 2, 0, 4, std::nullopt, false},
      {"18 throttling", httpError(false), 17, 0, 5, std::nullopt, false},
      {"19 permission 10", httpError(false), 10, 0, 3,
       "This app doesn't have permission to do this. To change permissions, try logging into the app again.", false},
      {"19 permission 250", httpError(false), 250, 0, 3,
       "This app doesn't have permission to do this. To change permissions, try logging into the app again.", false},
      {"20 code 3", httpError(false), 3, 0, -1, std::nullopt, false},
      {"20 code 300", httpError(false), 300, 0, -1, std::nullopt, false},
      {"21 other client code", plat::Error(PZSDKDomain, 7), 190, 460, -1, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Starts with a leftover text, so a row expecting no message passes only if the call clears
    // the output.
    std::optional<std::string> message = "stale";
    // Starts as the opposite of the expected flag, so an output that is never written fails in the
    // rows expecting false as well as in those expecting true.
    bool notify = !c.notify;
    EXPECT_EQ(PZErrorUtility::pzerrorCategoryFromError(c.error, c.code, c.subcode, &message, &notify), c.category)
        << c.row;
    EXPECT_EQ(message, c.message) << c.row;
    EXPECT_EQ(notify, c.notify) << c.row;
    // Both outputs are optional: null pointers must be accepted and must not alter the category.
    EXPECT_EQ(PZErrorUtility::pzerrorCategoryFromError(c.error, c.code, c.subcode, nullptr, nullptr), c.category)
        << c.row;
  }
}

// Two independent signs mark an error as coming from the system session: the login type in its
// userInfo, or an inner error whose domain is the account store's.
TEST_F(PZErrorUtilityTest, SystemSessionComesFromTheLoginTypeOrTheAccountStore) {
  EXPECT_TRUE(PZErrorUtility::pzerrorIsErrorFromSystemSession(httpError(true)));
  EXPECT_FALSE(PZErrorUtility::pzerrorIsErrorFromSystemSession(httpError(false)));
  const plat::Error fromStore(
      PZSDKDomain, 2,
      Value(Value::Dictionary{{PZErrorInnerErrorKey, plat::Error(PZAccountStoreErrorDomain, 6).toValue()}}));
  EXPECT_TRUE(PZErrorUtility::pzerrorIsErrorFromSystemSession(fromStore));
  // Differs from the previous error in the inner domain alone, so having an inner error is not
  // enough.
  const plat::Error fromElsewhere(PZSDKDomain, 2,
                                  Value(Value::Dictionary{{PZErrorInnerErrorKey, plat::Error("other", 6).toValue()}}));
  EXPECT_FALSE(PZErrorUtility::pzerrorIsErrorFromSystemSession(fromElsewhere));

  // A session's own login errors carry its login type.
  auto session = PZSession::create("1234");
  // The session was never opened, so its login type is None. The key is still present in the
  // error, which shows that the value is compared and not merely the key's presence.
  const plat::Error error = session->errorLoginFailedWithReason("R", std::nullopt, std::nullopt);
  EXPECT_EQ(error.userInfo()[PZErrorSessionLoginTypeKey], Value(static_cast<int64_t>(PZSessionLoginTypeNone)));
  EXPECT_FALSE(PZErrorUtility::pzerrorIsErrorFromSystemSession(error));
}

// The synthetic errors hold a made-up server reply, so they pass through the same code extraction
// and classification as real ones and need no special case there.
TEST_F(PZErrorUtilityTest, SyntheticErrorsClassifyThroughTheirReply) {
  const plat::Error inner("inner", 3);
  const plat::Error retry = PZErrorUtility::pzerrorForRetry(inner);
  EXPECT_EQ(retry.domain(), PZSDKDomain);
  EXPECT_EQ(retry.code(), PZErrorHTTPError);
  // The reply has the same body/error nesting that pzerrorGetCodeValueForError reads. Its subcode
  // 65000 is what makes the category Retry, as in row 6 of the table above.
  EXPECT_EQ(retry.userInfo()[PZErrorParsedJSONResponseKey],
            plat::parseJson(R"({"body":{"error":{"code":190,"error_subcode":65000}}})"));
  // The inner error survives the trip into a value and back with its domain and code intact.
  EXPECT_EQ(plat::Error::fromValue(retry.userInfo()[PZErrorInnerErrorKey]), inner);
  EXPECT_EQ(PZErrorUtility::errorCategoryForError(retry), PZErrorCategoryRetry);
  EXPECT_FALSE(PZErrorUtility::shouldNotifyUserForError(retry));

  const plat::Error password = PZErrorUtility::pzerrorForSystemPasswordChange(std::nullopt);
  // Without an inner error the lookup yields null.
  EXPECT_TRUE(password.userInfo()[PZErrorInnerErrorKey].isNull());
  EXPECT_EQ(PZErrorUtility::errorCategoryForError(password), PZErrorCategoryAuthenticationReopenSession);
  EXPECT_TRUE(PZErrorUtility::shouldNotifyUserForError(password));
  // The same text as row 7 of the table: the reply inside this error leads to that rule.
  EXPECT_EQ(PZErrorUtility::userMessageForError(password),
            "Your Plaza password has changed. To confirm your password, open Settings > Plaza and tap your name.");
}

// An output is written only when a number is found at the expected place; otherwise the caller's
// value stays, so callers must initialise both variables first.
TEST_F(PZErrorUtilityTest, CodesAreReadAtTheirIndexAndOnlyFromNumbers) {
  const auto withReply = [](const char* json) {
    return plat::Error(PZSDKDomain, PZErrorHTTPError,
                       Value(Value::Dictionary{{PZErrorParsedJSONResponseKey, plat::parseJson(json)}}));
  };
  // A batch reply is an array with one element per request. Element 0 succeeded and has no error
  // object, element 1 failed with 17/3.
  const plat::Error batch =
      withReply(R"([{"code":200,"body":{"id":1}},{"code":400,"body":{"error":{"code":17,"error_subcode":3}}}])");
  struct Case {
    plat::Error error;
    size_t index;
    int32_t code, subcode;
  };
  // Code and subcode are read independently: with "190" as text and 460 as a number, the code
  // stays at -7 while the subcode becomes 460. An index past the end (2 in an array of two), an
  // error or body that is text, and an error without a reply leave both untouched.
  const Case cases[] = {
      {batch, 0, -7, -7},
      {batch, 1, 17, 3},
      {batch, 2, -7, -7},
      {withReply(R"({"body":{"error":{"code":"190","error_subcode":460}}})"), 0, -7, 460},
      {withReply(R"({"body":{"error":"text"}})"), 0, -7, -7},
      {withReply(R"({"body":"text"})"), 0, -7, -7},
      {plat::Error(PZSDKDomain, PZErrorHTTPError), 0, -7, -7},
  };
  for (const Case& c : cases) {
    // The value -7 occurs in none of the replies, so finding it afterwards proves that nothing was
    // written.
    int32_t code = -7, subcode = -7;
    PZErrorUtility::pzerrorGetCodeValueForError(c.error, c.index, &code, &subcode);
    EXPECT_EQ(code, c.code) << c.index;
    EXPECT_EQ(subcode, c.subcode) << c.index;
  }
  PZErrorUtility::pzerrorGetCodeValueForError(batch, 1, nullptr, nullptr);
  // Element 1 throttles; index 0, which the accessors read, has no error.
  EXPECT_EQ(PZErrorUtility::errorCategoryForError(batch), PZErrorCategoryPlazaOther);
}

}  // namespace
