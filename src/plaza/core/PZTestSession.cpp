/*
 * Opens a session as a test user by talking to the Graph API with the application's token. A
 * private login goes straight to creating a user; a shared one searches the process-wide table,
 * after filling it from the server if no lookup has claimed it yet, and creates a user when none
 * matches. Replies arrive in handlers that hold the session weakly and finish by moving it to open
 * or to login failed. Closing a private session then deletes its user synchronously.
 */
#include "plaza/core/PZTestSession.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "foundation/Exception.h"
#include "foundation/SystemLog.h"
#include "net/SynchronousRequest.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

// The first three must be set and non-empty, or making a session from the environment throws; the
// machine tag may be absent.
constexpr const char* kAppIDVariable = "PZ_SDK_TEST_APP_ID";
constexpr const char* kAppSecretVariable = "PZ_SDK_TEST_APP_SECRET";
constexpr const char* kClientTokenVariable = "PZ_SDK_TEST_CLIENT_TOKEN";
constexpr const char* kMachineTagVariable = "PZ_SDK_MACHINE_UNIQUE_USER_KEY";
// The batch entry whose accounts the second request's ids come from.
constexpr const char* kAccountsEntryName = "test-accounts";

using Users = std::map<std::string, plat::Value::Dictionary>;

// The test users of the process by id, made by the first shared login.
struct TestUsers {
  std::mutex mutex;
  // Unset and empty differ: unset makes the next shared login ask the server, while an empty map
  // means that a lookup has been claimed or that it listed no users.
  std::optional<Users> users;
};
// One heap object that is never destroyed, so a reply handler still running while the process
// exits can lock the mutex.
TestUsers& testUsers() {
  static auto* const table = new TestUsers();  // lives until the process ends
  return *table;
}

// Copies the value, since the buffer getenv returns belongs to the environment. A variable that is
// set but empty gives an empty string, not nullopt, so callers that need a value test for both.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string missingCredentialsReason() {
  std::string reason =
      "PZTestSession: Missing App ID, Secret, or Client Token; ensure that you have an .xcconfig file at:\n"
      "\t${REPO_ROOT}/src/tests/TestAppIdAndSecret.config\n"
      "containing your unit-testing Plaza Application's ID, Secret and Client Token in this format "
      "(or set these variables in the test's environment):\n"
      "\tPZ_SDK_TEST_APP_ID = // your app ID, e.g.: 1234567890\n"
      "\tPZ_SDK_TEST_APP_SECRET = // your app secret, e.g.: 1234567890abcdef\n"
      "\tPZ_SDK_TEST_CLIENT_TOKEN = // your app client token, e.g.: 1234567890abcdef\n"
      "To create a Plaza AppID, visit ";
  reason.append(PZSettings::kDeveloperSiteURL).append("/apps");
  return reason;
}

// An id as the server may give it: a string or a number.
std::optional<std::string> idString(const plat::Value& id) {
  if (id.isString()) return id.stringValue();
  // The number 42 becomes "42", so both forms lead to the same table key.
  if (id.isNumber()) return std::to_string(id.integerValue());
  return std::nullopt;
}

// A missing key yields a shared default Value, so callers can test the type without checking for
// presence first. The reference otherwise points into the given dictionary; when that is a table
// entry, use it only under the table's mutex.
const plat::Value& field(const plat::Value::Dictionary& user, const char* name) {
  static const plat::Value none;
  const auto found = user.find(name);
  return found == user.end() ? none : found->second;
}

// An absent tag counts as 0, which leaves the XOR in sharedTestUserIdentifier unchanged.
uint64_t hashOf(const std::optional<std::string>& text) {
  return text ? std::hash<std::string_view>{}(*text) : 0;
}

}  // namespace

PZTestSession::TestPtr PZTestSession::sessionWithSharedUserWithPermissions(const std::optional<Permissions>& permissions,
                                                                          const OptionalString& uniqueUserTag) {
  return sessionForUnitTestingWithPermissions(permissions, PZTestSessionModeShared, uniqueUserTag);
}

PZTestSession::TestPtr PZTestSession::sessionWithPrivateUserWithPermissions(
    const std::optional<Permissions>& permissions) {
  return sessionForUnitTestingWithPermissions(permissions, PZTestSessionModePrivate, std::nullopt);
}

PZTestSession::TestPtr PZTestSession::sessionForUnitTestingWithPermissions(const std::optional<Permissions>& permissions,
                                                                          PZTestSessionMode mode,
                                                                          const OptionalString& sessionUniqueUserTag) {
  const OptionalString appID = environment(kAppIDVariable);
  const OptionalString appSecret = environment(kAppSecretVariable);
  const OptionalString clientToken = environment(kClientTokenVariable);
  if (!appID || appID->empty() || !appSecret || appSecret->empty() || !clientToken || clientToken->empty()) {
    throw plat::Exception(PZInvalidOperationException, missingCredentialsReason());
  }
  const OptionalString machineTag = environment(kMachineTagVariable);
  auto cache = std::make_shared<PZSessionManualTokenCachingStrategy>();
  // A missing list and an empty one become the same pair, so both also lead to the same shared
  // user.
  const Permissions asked =
      permissions && !permissions->empty() ? *permissions : Permissions{"email", "publish_actions"};
  return create(*appID, *appSecret, *clientToken, machineTag, sessionUniqueUserTag, mode, asked, std::move(cache));
}

PZTestSession::TestPtr PZTestSession::create(const std::string& appID, const std::string& appSecret,
                                             const std::string& clientToken, const OptionalString& machineUniqueUserTag,
                                             const OptionalString& sessionUniqueUserTag, PZTestSessionMode mode,
                                             const Permissions& permissions,
                                             std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy) {
  // The constructor is private, which rules out make_shared. The shared_ptr has to exist before
  // anything calls self(), which relies on shared_from_this().
  TestPtr session(new PZTestSession());
  session->initialize(appID, permissions, PZSessionDefaultAudienceNone, std::nullopt, std::move(tokenCachingStrategy));
  session->testAppID_ = appID;
  session->testAppSecret_ = appSecret;
  session->testAppClientToken_ = clientToken;
  session->machineUniqueUserTag_ = machineUniqueUserTag;
  session->sessionUniqueUserTag_ = sessionUniqueUserTag;
  // With id "123" and secret "abc" this is "123|abc". It is built only here: changing the id or
  // the secret through their setters later does not rebuild it.
  session->appAccessToken_ = appID + "|" + appSecret;
  session->mode_ = mode;
  return session;
}

// Unset, not emptied, so that the next shared login queries the server. A lookup already under way
// makes the table anew when its reply reaches populateTestUsers.
void PZTestSession::resetTestUsersForTesting() {
  std::lock_guard lock(testUsers().mutex);
  testUsers().users.reset();
}

// Keeps the order permissions() gives. The text is sent when a user is created and is also hashed
// into the shared user's name, so a change of format here changes which existing users are found.
std::string PZTestSession::permissionsString() const {
  std::string joined;
  for (const std::string& permission : permissions()) {
    if (!joined.empty()) joined += ',';
    joined += permission;
  }
  return joined;
}

std::string PZTestSession::validNameStringFromInteger(uint64_t value) {
  std::string name = "Perm";
  // Maps each digit by its distance from '0': 205 becomes "Permcaf". The largest 64-bit value has
  // 20 digits, so a name has at most 24 characters.
  for (const char digit : std::to_string(value)) name += static_cast<char>('a' + (digit - '0'));
  return name;
}

// Computed anew on each call from the current permissions and tags. Creation puts it in the user's
// name and the search looks for it there, so these inputs must be the same both times for a user
// to be found again.
std::string PZTestSession::sharedTestUserIdentifier() const {
  // std::hash of a string is the same in every process of one build.
  const uint64_t hash = hashOf(permissionsString()) ^ hashOf(machineUniqueUserTag_) ^ hashOf(sessionUniqueUserTag_);
  return validNameStringFromInteger(hash);
}

// Opening.

void PZTestSession::authorizeWithPermissions(const Permissions& /*permissions*/, PZSessionLoginBehavior /*behavior*/,
                                             PZSessionDefaultAudience /*defaultAudience*/, bool isReauthorize) {
  if (isReauthorize) {
    handleReauthorize(disableReauthorize_ ? std::nullopt : accessToken(), LoginReply{});
    return;
  }
  if (mode_ == PZTestSessionModePrivate) {
    createNewTestUser();
    return;
  }
  bool known = true;
  {
    std::lock_guard lock(testUsers().mutex);
    // Testing and claiming happen under one lock, so of several first logins at once only one
    // starts the lookup; the others search the table as it stands.
    if (!testUsers().users) {
      testUsers().users.emplace();
      known = false;
    }
  }
  // The mutex has been released by now: findOrCreateSharedUser locks it again, and a std::mutex
  // locked twice by one thread would deadlock.
  if (known) {
    findOrCreateSharedUser();
  } else {
    retrieveTestUsersForApp();
  }
}

void PZTestSession::createNewTestUser() {
  PZRequest::Parameters parameters{
      {"installed", plat::Value("true")},
      {"permissions", plat::Value(permissionsString())},
      {"method", plat::Value("post")},
      {"access_token", plat::Value(appAccessToken_)},
  };
  // Stays unset in private mode, where no name is sent. In shared mode an identifier "Permcaf"
  // gives "Shared Permcaf Testuser", which findOrCreateSharedUser later recognises by the part in
  // the middle.
  OptionalString name;
  if (mode_ == PZTestSessionModeShared) {
    name = std::string("Shared ").append(sharedTestUserIdentifier()).append(" Testuser");
    parameters["name"] = plat::Value(*name);
  }
  // Held weakly, so a pending request does not keep an abandoned session alive; its reply is then
  // ignored.
  const std::weak_ptr<PZTestSession> weak = self();
  const auto request = std::make_shared<PZRequest>(nullptr, testAppID_ + "/accounts/test-users", std::move(parameters));
  request->startWithCompletionHandler([weak, name](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                                   const std::optional<plat::Error>& error) {
    const TestPtr session = weak.lock();
    if (!session) return;
    if (error) {
      plat::systemLogf("Error: [PZSession createNewTestUserAndRename:] failed with error: %s",
                       error->localizedDescription().c_str());
      session->transitionAndCallHandlerWithState(PZSessionStateClosedLoginFailed, error, std::nullopt, false);
      return;
    }
    const plat::Value reply = result ? result->toValue() : plat::Value();
    // Both strings are needed, the token to open with and the id to delete the user later. A reply
    // lacking either ends the login as unrecognized.
    if (!reply["access_token"].isString() || !reply["id"].isString()) {
      session->transitionAndCallHandlerWithState(
          PZSessionStateClosedLoginFailed,
          session->errorLoginFailedWithReason(PZErrorLoginFailedReasonUnitTestResponseUnrecognized, std::nullopt,
                                              std::nullopt),
          std::nullopt, false);
      return;
    }
    const std::string id = reply["id"].stringValue();
    const std::string token = reply["access_token"].stringValue();
    session->testUserID_ = id;
    session->testUserName_ = name;
    // Only shared users enter the table, where a later login in this process can find them by
    // name. Private ones are deleted on close and must not be offered for reuse.
    if (session->mode_ == PZTestSessionModeShared) {
      // Without a table (its lookup failed) the next shared login looks the
      // user up on the server.
      std::lock_guard lock(testUsers().mutex);
      if (testUsers().users) (*testUsers().users)[id] = plat::Value::Dictionary{
          {"id", plat::Value(id)}, {"access_token", plat::Value(token)}, {"name", plat::Value(name.value_or(""))}};
    }
    // The lock guard's block has ended, so whatever the transition calls may itself begin a shared
    // login and take the mutex.
    session->transitionToOpenWithToken(token);
  });
}

// Both ways to a user, created or found, end here. Callers store the user's id and name first, so
// code that runs during the transition can already read them.
void PZTestSession::transitionToOpenWithToken(const std::string& token) {
  const Date now = PZUtility::currentDate();
  transitionAndCallHandlerWithState(
      PZSessionStateOpen, std::nullopt,
      PZAccessTokenData(token, std::nullopt, PZUtility::distantFuture(), PZSessionLoginTypeTestUser, now, std::nullopt),
      false);
}

void PZTestSession::failOpen(const std::optional<plat::Error>& innerError) {
  // Both requests of the lookup may fail; the open ends once.
  if (state() != PZSessionStateCreatedOpening) return;
  {
    // What failed to load is not known: the next shared login asks again.
    std::lock_guard lock(testUsers().mutex);
    // Only an empty table is unset, which turns the claim made in authorizeWithPermissions back
    // into "not asked yet". Entries stored meanwhile by another session are kept.
    if (testUsers().users && testUsers().users->empty()) testUsers().users.reset();
  }
  transitionAndCallHandlerWithState(
      PZSessionStateClosedLoginFailed,
      errorLoginFailedWithReason(std::nullopt, std::nullopt, innerError, std::string(PZTestSessionErrorDescription)),
      std::nullopt, false);
}

// Sends two requests in one batch: the accounts, which carry ids and tokens, and then the users
// with those ids, which carry the names. The shared accounts value passes the first reply to the
// second handler.
void PZTestSession::retrieveTestUsersForApp() {
  // The accounts the first request lists (none until it answered).
  const auto accounts = std::make_shared<std::optional<plat::Value::Array>>();
  const std::weak_ptr<PZTestSession> weak = self();
  // Both go with the application's token and this session.
  const auto request = [this](std::string path) {
    // This lambda may capture this because it is used only before the function returns; the reply
    // handlers outlive the call and therefore go through the weak pointer.
    return std::make_shared<PZRequest>(self(), std::move(path),
                                       PZRequest::Parameters{{"access_token", plat::Value(appAccessToken_)}});
  };
  // Both handlers do nothing once the session is gone, and fail the open on
  // an error; else the step goes on with the reply.
  using Step = std::function<void(PZTestSession&, const plat::Value& reply)>;
  const auto handler = [weak](Step step) {
    return [weak, step = std::move(step)](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                          const std::optional<plat::Error>& error) {
      const TestPtr session = weak.lock();
      if (!session) return;
      if (error) {
        session->failOpen(error);
        return;
      }
      step(*session, result ? result->toValue() : plat::Value());
    };
  };
  const auto connection = PZRequestConnection::create();
  // Added first because the next request refers to it by name and the next handler needs its
  // accounts. Its own response must not be omitted, as the tokens are taken from it.
  connection->addRequest(request(testAppID_ + "/accounts/test-users"),
                         handler([accounts](PZTestSession&, const plat::Value& reply) {
                           // A reply without an array leaves the accounts unset, which the second
                           // handler treats as a failure; an empty array counts as an answer.
                           if (reply["data"].isArray()) *accounts = reply["data"].arrayValue();
                         }),
                         plat::Value::Dictionary{{"name", plat::Value(kAccountsEntryName)},
                                                 {"omit_response_on_success", plat::Value(false)}});
  connection->addRequest(request(std::string("?ids={result=") + kAccountsEntryName + ":$.data.*.id}"),
                         handler([accounts](PZTestSession& session, const plat::Value& users) {
                           // Three outcomes: accounts never set fails the open; accounts [a, b]
                           // with no users also fails, as the names are missing; accounts [] with
                           // no users goes on, finds no match and creates the first user.
                           const bool empty = !users.isDictionary() || users.dictionaryValue().empty();
                           // An application without test users has no names to look up.
                           if (!*accounts || (empty && !(*accounts)->empty())) {
                             session.failOpen(std::nullopt);
                             return;
                           }
                           // The table must be filled before the search, or listed users would be
                           // missed and another one created.
                           populateTestUsers(users, **accounts);
                           session.findOrCreateSharedUser();
                         }));
  connection->start();
}

// Joins the two replies by id: accounts become the entries, then each user's name is added. One
// lock covers both passes, so no search sees a freshly listed account still waiting for its name.
void PZTestSession::populateTestUsers(const plat::Value& users, const plat::Value::Array& testAccounts) {
  std::lock_guard lock(testUsers().mutex);
  // The table may have been unset since the lookup began, by a reset or by another session's
  // failed open.
  if (!testUsers().users) testUsers().users.emplace();
  Users& table = *testUsers().users;
  for (const plat::Value& account : testAccounts) {
    if (!account.isDictionary()) continue;
    if (const OptionalString id = idString(account["id"])) table[*id] = account.dictionaryValue();
  }
  if (!users.isDictionary()) return;
  for (const auto& [id, user] : users.dictionaryValue()) {
    const auto entry = table.find(id);
    // A user without a listed account is skipped, since there is no entry to name.
    if (entry == table.end()) continue;
    entry->second["name"] = user["name"];
  }
}

void PZTestSession::findOrCreateSharedUser() {
  const std::string identifier = sharedTestUserIdentifier();
  // Copied out of the table, because references into it must not be used once the lock is
  // released.
  OptionalString id, name, token;
  {
    std::lock_guard lock(testUsers().mutex);
    if (testUsers().users) {
      for (const auto& [key, user] : *testUsers().users) {
        const plat::Value& userName = field(user, "name");
        // A substring match: "Permcaf" is found in "Shared Permcaf Testuser". The first match with
        // a token wins, in the map's order of ids.
        if (!userName.isString() || userName.stringValue().find(identifier) == std::string::npos) continue;
        // A listed user without a token cannot be logged in as.
        if (!field(user, "access_token").isString()) continue;
        id = idString(field(user, "id")).value_or(key);
        name = userName.stringValue();
        token = field(user, "access_token").stringValue();
        break;
      }
    }
  }
  // The token marks success, as it is set only together with the id and name. The lock is already
  // released, which createNewTestUser needs when it stores the new user.
  if (!token) {
    createNewTestUser();
    return;
  }
  testUserID_ = id;
  testUserName_ = name;
  transitionToOpenWithToken(*token);
}

// Closing and upkeep.

bool PZTestSession::transitionToState(PZSessionState state, const std::optional<PZAccessTokenData>& tokenData,
                                      bool shouldCache) {
  // Taken before the move, so the deletion names the user the session had when closing began, even
  // if the id changes during the move.
  const OptionalString userID = testUserID_;
  const bool happened = PZSession::transitionToState(state, tokenData, shouldCache);
  // Deletes only after a move that really took place, so a refused transition leaves the user
  // alone. If login failed before a user existed, the id is unset and deleteUnitTestUser sends
  // nothing.
  if (happened && (state & PZSessionStateTerminalBit) != 0 && mode_ == PZTestSessionModePrivate) {
    deleteUnitTestUser(userID, appAccessToken_);
  }
  return happened;
}

bool PZTestSession::shouldExtendAccessToken() {
  const bool forced = forceAccessTokenRefresh_;
  forceAccessTokenRefresh_ = false;
  // A forced refresh does not consult the session's own decision.
  return forced || PZSession::shouldExtendAccessToken();
}

bool PZTestSession::deleteUnitTestUser(const OptionalString& userID, const OptionalString& accessToken) {
  if (!userID || !accessToken) return false;
  const auto request = std::make_shared<PZRequest>(
      nullptr, *userID,
      PZRequest::Parameters{{"method", plat::Value("delete")}, {"access_token", plat::Value(*accessToken)}});
  const auto connection = PZRequestConnection::create();
  // The connection serves only to build the URL request. It is never started, so it needs no
  // handler; the synchronous call below does the sending.
  connection->addRequest(request, nullptr);
  plat::URLResponse response;
  plat::Error error;
  // A small answer; the caller waits for it, so it gets half a minute at most.
  plat::URLRequest deletion = connection->urlRequest();
  deletion.setDeadlineInterval(30);
  const std::optional<std::string> body = plat::sendSynchronousRequest(deletion, &response, &error, 64 * 1024);
  // A refusal comes as an error status, or as the body "false".
  const bool done = body && response.statusCode() >= 200 && response.statusCode() <= 299 && *body != "false";
  if (!done) {
    // With a body, the server answered and its text is the reason: a 200 with "false" logs
    // "false". Without one, the error filled in by the send explains it.
    const std::string why = body ? *body : error.localizedDescription();
    plat::systemLogf("PZSession !delete test user with id:%s error:%s", userID->c_str(), why.c_str());
  }
  return done;
}
