/*
 * Checks the stateless helpers a session uses around a login: reading the reply URL and the client
 * state inside it, working out an expiry date, vetting a permission request beforehand and sorting
 * a permissions response into lists. Most tests walk a table of inputs and expected results, and a
 * trace names the failing row where the input alone would not. The tests share no session; what
 * they have in common is the fixture's clock and its captured log.
 */
#include "plaza/core/PZSessionUtility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "support/PlazaFixture.h"

namespace {

using Params = PZSessionUtility::Params;
using Permissions = std::vector<std::string>;

class PZSessionUtilityTest : public plazatest::PlazaFixture {};

const std::string kState = R"({"invalid.plaza.sdk_client_state":true,"is_open_session":true})";

// A URL is first matched against the app's scheme and the authorize host, and its parameters are
// searched for a client state only if that succeeds. The scheme is "pz", the id and the suffix:
// pz123free fits id 123 with suffix free, while pz123 does not. Without an id any scheme is
// accepted, but the host must still be authorize.
TEST_F(PZSessionUtilityTest, LoginRepliesAndTheirClientStateAreRecognised) {
  // The state is JSON and has to be percent-encoded to travel as a single parameter of the URL.
  const std::string state = "state=" + PZUtility::stringByURLEncodingString(kState);
  struct Case {
    std::string url;
    std::optional<std::string> appID, suffix;
    bool reply;
    bool clientState;
    bool openSession;  // isOpenSessionResponseURL, which ignores the id
  };
  // The last three rows pull the two flags apart. Text that is not JSON, or JSON without the SDK
  // marker, gives parameters but no client state; a marker of 1 counts as true, yet with
  // is_open_session false the URL is no open-session reply.
  const Case cases[] = {
      {"pz123://authorize#access_token=A&" + state, "123", std::nullopt, true, true, true},
      {"pz123://authorize#access_token=A&" + state, "456", std::nullopt, false, false, true},
      {"pz123free://authorize?" + state, "123", "free", true, true, true},
      {"pz123://authorize?" + state, "123", "free", false, false, true},
      {"anything://authorize?" + state, std::nullopt, std::nullopt, true, true, true},
      {"pz123://other?" + state, std::nullopt, std::nullopt, false, false, false},
      {"pz123://authorize?state=not%20json", "123", std::nullopt, true, false, false},
      {"pz123://authorize?state=%7B%22is_open_session%22%3Atrue%7D", "123", std::nullopt, true, false, false},
      {"pz123://authorize?state=" +
           PZUtility::stringByURLEncodingString(R"({"invalid.plaza.sdk_client_state":1,"is_open_session":false})"),
       "123", std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto params = PZSessionUtility::queryParamsFromLoginURL(c.url, c.appID, c.suffix);
    ASSERT_EQ(params.has_value(), c.reply);
    if (params) {
      EXPECT_EQ(PZSessionUtility::clientStateFromQueryParams(*params).has_value(), c.clientState);
    }
    // Asked for rejected URLs as well: the row with id 456 is refused as a reply to that app and
    // still recognised here.
    EXPECT_EQ(PZSessionUtility::isOpenSessionResponseURL(c.url), c.openSession);
  }
}

TEST_F(PZSessionUtilityTest, ExpirationDatesComeFromTheReplyOrTheDistantFuture) {
  // Read once and compared exactly, so the rows hold only while the fixture's clock stands still.
  const auto now = PZUtility::currentDate();
  using std::chrono::seconds;
  struct Case {
    Params params;
    plat::Value::Date expected;
  };
  // expires_in is looked at before expires, and a zero there gives the distant future even though
  // the same row carries a usable expires. Twenty nines exceed a 64-bit integer, so that row shows
  // the value being limited to the distant future; a huge negative number ends at the distant
  // past.
  const Case cases[] = {
      {{{"expires_in", "3600"}}, now + seconds(3600)},
      {{{"expires_in", "0"}, {"expires", "1800000000"}}, PZUtility::distantFuture()},
      {{{"expires", "1800000000"}}, plat::Value::Date(seconds(1800000000))},
      {{}, PZUtility::distantFuture()},
      {{{"expires_in", "99999999999999999999"}}, PZUtility::distantFuture()},  // held, not overflowed
      {{{"expires", "-1e300"}}, PZUtility::distantPast()},
      {{{"expires", "nan"}}, PZUtility::distantFuture()},
  };
  for (const Case& c : cases) EXPECT_EQ(PZSessionUtility::expirationDateFromResponseParams(c.params), c.expected);

  Params params;
  PZSessionUtility::addWebLoginStartTimeToParams(params);
  // The start time is stored as JSON under "init" in the e2e parameter, in milliseconds.
  EXPECT_EQ(plat::parseJson(params.at("e2e"))["init"].integerValue(),
            static_cast<int64_t>(PZUtility::currentTimeInMilliseconds()));
}

TEST_F(PZSessionUtilityTest, PermissionRequestsAreCheckedBeforeALogin) {
  struct Case {
    Permissions permissions;
    PZSessionDefaultAudience audience;
    bool allowSystemAccount, isRead;
    const char* raises;  // the reason's start, or null
    const char* logged;  // a developer error's start, or null
  };
  // The second and third rows differ only in whether the system account is allowed: a publish
  // permission without an audience is refused only when it is. Mixing read and publish permissions
  // logs a developer error either way, but raises only in the row that asks for read.
  const Case cases[] = {
      {{}, PZSessionDefaultAudienceNone, true, false, nullptr, nullptr},
      {{"publish_actions"}, PZSessionDefaultAudienceNone, false, false, nullptr, nullptr},
      {{"publish_actions"}, PZSessionDefaultAudienceNone, true, false, "PZSession: Publish permissions were requested",
       nullptr},
      {{"email", "publish_actions"}, PZSessionDefaultAudienceNone, true, true,
       "PZSession: Publish or manage permissions are not permitted", "PZSession: a permission request for read"},
      {{"email", "publish_actions"}, PZSessionDefaultAudienceFriends, true, false, nullptr,
       "PZSession: a permission request for publish"},
      {{"email", "user_likes"}, PZSessionDefaultAudienceNone, true, true, nullptr, nullptr},
  };
  // The messages counted below are developer errors, so that behaviour has to be on for them to
  // reach the log.
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorDeveloperErrors});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.permissions));
    // Emptied for each row, because the number of lines is compared as well as their text.
    log.clear();
    std::string reason;
    try {
      PZSessionUtility::validateRequestForPermissions(c.permissions, c.audience, c.allowSystemAccount, c.isRead);
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.name(), PZInvalidOperationException);
      reason = e.reason();
    }
    EXPECT_EQ(reason.starts_with(c.raises ? c.raises : "\x01"), c.raises != nullptr) << reason;
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged && !lines.empty()) {
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
  }
  // The first list holds what is required, the second what is held. Order does not matter,
  // requiring nothing is satisfied even by no list, and a single missing name fails the check.
  EXPECT_TRUE(PZSessionUtility::areRequiredPermissions(Permissions{"a"}, Permissions{"b", "a"}));
  EXPECT_TRUE(PZSessionUtility::areRequiredPermissions(std::nullopt, std::nullopt));
  EXPECT_FALSE(PZSessionUtility::areRequiredPermissions(Permissions{"a", "c"}, Permissions{"a"}));
  EXPECT_FALSE(PZSessionUtility::areRequiredPermissions(Permissions{"a"}, std::nullopt));
}

TEST_F(PZSessionUtilityTest, PermissionsResponsesOfBothFormsFillTheLists) {
  struct Case {
    const char* json;
    Permissions all, granted;
  };
  // In the old form the keys of one dictionary are the names, and each counts as granted; the
  // expected order is alphabetical, not that of the text. An entry with a name but no status, like
  // "x", is listed but not granted.
  const Case cases[] = {
      {R"({"data":[{"permission":"email","status":"granted"},{"permission":"publish_actions","status":"declined"}]})",
       {"email", "publish_actions"}, {"email"}},
      {R"({"data":[{"installed":1,"email":1}]})", {"email", "installed"}, {"email", "installed"}},
      {R"({"data":[{"permission":"email","status":"granted"}]})", {"email"}, {"email"}},
      // An entry without a permission name, or one of another type, is skipped.
      {R"({"data":[{"status":"granted"},{"permission":7,"status":"granted"},{"permission":"x"}]})", {"x"}, {}},
      {R"({"data":[]})", {}, {}},
      {R"({"data":{"permission":"email"}})", {}, {}},
      {R"([1,2])", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Permissions all, granted;
    PZSessionUtility::extractPermissionsFromResponse(plat::parseJson(c.json), all, granted);
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(granted, c.granted);
  }
}

// The descriptions take raw numbers too, and one that matches no state, such as 3, gets a
// placeholder. Of the login types, only the system account and the login dialog have a renewal
// behaviour of their own; the other four share the app switch with dialog fallback.
TEST_F(PZSessionUtilityTest, StateNamesAndRenewalBehaviours) {
  EXPECT_EQ(PZSessionUtility::sessionStateDescription(PZSessionStateOpenTokenExtended), "PZSessionStateOpenTokenExtended");
  EXPECT_EQ(PZSessionUtility::sessionStateDescription(257), "PZSessionStateClosedLoginFailed");
  EXPECT_EQ(PZSessionUtility::sessionStateDescription(3), "[Unknown]");
  const std::pair<PZSessionLoginType, PZSessionLoginBehavior> behaviours[] = {
      {PZSessionLoginTypeNone, PZSessionLoginBehaviorAppSwitchWithDialogFallback},
      {PZSessionLoginTypeSystemAccount, PZSessionLoginBehaviorSystemAccountFirst},
      {PZSessionLoginTypePlazaApp, PZSessionLoginBehaviorAppSwitchWithDialogFallback},
      {PZSessionLoginTypeSafari, PZSessionLoginBehaviorAppSwitchWithDialogFallback},
      {PZSessionLoginTypeLoginDialog, PZSessionLoginBehaviorDialogOnly},
      {PZSessionLoginTypeTestUser, PZSessionLoginBehaviorAppSwitchWithDialogFallback},
  };
  for (const auto& [type, behaviour] : behaviours) EXPECT_EQ(PZSessionUtility::loginBehaviorForLoginType(type), behaviour);
}

}  // namespace
