// Test sessions against the loopback server's test-user service: made from
// the environment, opened as new (private) or found-again (shared) test
// users, their users deleted on close, and the failures on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZTestSession.h"
#include "plaza/core/PZUtility.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/PlazaTestUsers.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"

namespace {

using Permissions = std::vector<std::string>;
using testsupport::GraphCall;
using testsupport::runMainLoopUntil;
using testsupport::ScopedEnvironment;
using testsupport::Trouble;

// The id turns up again in the accounts path and in the application token "4242|s3cret" that the
// tests compare with, so a new id or secret must be changed in those literals too.
constexpr const char* kAppID = "4242";
constexpr const char* kSecret = "s3cret";
constexpr const char* kAccountsPath = "/4242/accounts/test-users";

// How an open ended: the state and error the handler heard last.
struct OpenOutcome {
  // Empty until the handler has been called, which is what open() waits on; a default state here
  // would end the wait at once.
  std::optional<PZSessionState> state;
  std::optional<plat::Error> error;
};

// Spells the name a shared user goes by: the identifier "Permzz" gives "Shared Permzz Testuser".
// The tests use it both to check what a session asks for and to plant a user that a session should
// find.
std::string sharedName(const std::string& identifier) {
  return std::string("Shared ").append(identifier).append(" Testuser");
}

// Reads the reason out of the error's user info, where the session puts it under its own key,
// apart from the error's code and description.
std::string failedReasonOf(const plat::Error& error) {
  return error.userInfo()[PZErrorLoginFailedReason].stringValue();
}

// The base class brings the server and the log. The members below are built before SetUp() runs,
// so the environment is in place before a test makes its first session.
class PZTestSessionTest : public plazatest::PlazaLoadFixture {
 protected:
  // The base goes first. The reset then drops the shared users remembered from an earlier test;
  // with those kept, a session could open without the lookup or the creation a test counts.
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    PZTestSession::resetTestUsersForTesting();
  }
  // Undoes SetUp() in reverse, so that the remembered users are gone before the base takes its
  // part down.
  void TearDown() override {
    PZTestSession::resetTestUsersForTesting();
    PlazaLoadFixture::TearDown();
  }

  // Opens the session and turns the run loop until its open has ended.
  static OpenOutcome open(const PZTestSession::TestPtr& session) {
    // Shared with the handler, which also hears the session's later moves.
    const auto outcome = std::make_shared<OpenOutcome>();
    // The handler holds its own reference to the outcome because the session keeps calling it
    // after this function has returned, for instance on close(). A captured reference to a local
    // would dangle by then.
    session->openWithCompletionHandler(
        [outcome](PZSession&, PZSessionState state, const std::optional<plat::Error>& error) {
          // The first call wins, so a further state change that arrives before the wait looks
          // again can't replace the state and error of the open.
          if (outcome->state) return;
          outcome->state = state;
          outcome->error = error;
        });
    // An EXPECT, as an ASSERT can't be used in a function that returns a value. If the wait gives
    // up, the state comes back empty and the caller's own comparison fails as well.
    EXPECT_TRUE(runMainLoopUntil([&] { return outcome->state.has_value(); }));
    return *outcome;
  }

  // The calls that created users, in order.
  std::vector<GraphCall> creationCalls() const {
    std::vector<GraphCall> found;
    for (const GraphCall& call : server.graphCalls()) {
      // The lookup of existing users asks the same path, so the path alone doesn't mark a
      // creation; the method=post parameter does. count() comes first because at() throws on a
      // missing key.
      if (call.path == kAccountsPath && call.query.count("method") && call.query.at("method") == "post") {
        found.push_back(call);
      }
    }
    return found;
  }

  ScopedEnvironment appID{"PZ_SDK_TEST_APP_ID", kAppID};
  ScopedEnvironment secret{"PZ_SDK_TEST_APP_SECRET", kSecret};
  ScopedEnvironment clientToken{"PZ_SDK_TEST_CLIENT_TOKEN", "client-token"};
  // Unset on purpose: the tag goes into the shared users' identifiers, and a value from the
  // machine running the tests would otherwise leak into them.
  ScopedEnvironment machineTag{"PZ_SDK_MACHINE_UNIQUE_USER_KEY", std::nullopt};
  // Declared in the derived class, so it is built after the inherited server it is given and
  // destroyed before it.
  testsupport::PlazaTestUsers service{server, kAppID, kSecret};
};

TEST_F(PZTestSessionTest, TheEnvironmentGivesTheApplicationOrTheCreationRaises) {
  {
    // Overrides the fixture's unset tag for this block only, so the failing cases further down run
    // without it.
    ScopedEnvironment tag("PZ_SDK_MACHINE_UNIQUE_USER_KEY", "machine-7");
    const auto session = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "run-1");
    EXPECT_EQ(session->appID(), kAppID);
    EXPECT_EQ(session->testAppID(), kAppID);
    EXPECT_EQ(session->testAppSecret(), kSecret);
    EXPECT_EQ(session->testAppClientToken(), "client-token");
    // The application's token is put together from id, a bar and secret, so it is known before the
    // session has been opened or a user exists.
    EXPECT_EQ(session->appAccessToken(), "4242|s3cret");
    EXPECT_EQ(session->machineUniqueUserTag(), "machine-7");
    EXPECT_EQ(session->sessionUniqueUserTag(), "run-1");
    EXPECT_EQ(session->mode(), PZTestSessionModeShared);
    EXPECT_EQ(session->state(), PZSessionStateCreated);
    // Having no permission list at all is accepted too, not only an empty one.
    EXPECT_EQ(PZTestSession::sessionWithPrivateUserWithPermissions(std::nullopt)->mode(), PZTestSessionModePrivate);
  }
  struct Case {
    const char* variable;
    std::optional<std::string> value;
  };
  // An unset variable and an empty one must count as missing alike. The three variables are
  // covered between the cases, the client token in both ways.
  const Case missing[] = {
      {"PZ_SDK_TEST_CLIENT_TOKEN", std::nullopt},
      {"PZ_SDK_TEST_CLIENT_TOKEN", ""},
      {"PZ_SDK_TEST_APP_ID", std::nullopt},
      {"PZ_SDK_TEST_APP_SECRET", ""},
  };
  for (const Case& c : missing) {
    SCOPED_TRACE(std::string(c.variable) + (c.value ? " empty" : " unset"));
    // Lives for one round of the loop, so that in each case exactly one variable is missing while
    // the fixture's values stand for the other two.
    ScopedEnvironment unset(c.variable, c.value);
    try {
      PZTestSession::sessionWithPrivateUserWithPermissions(Permissions{"email"});
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.name(), PZInvalidOperationException);
      // rfind() with position 0 can match only at the start, so a result of 0 means that the
      // reason begins with this text; the rest may vary.
      EXPECT_EQ(e.reason().rfind("PZTestSession: Missing App ID, Secret, or Client Token; ensure that you have an "
                                 ".xcconfig file at:",
                                 0),
                0u);
      // The message names the three variables whichever of them is missing, so the same list is
      // looked for in every case.
      for (const char* named : {"PZ_SDK_TEST_APP_ID", "PZ_SDK_TEST_APP_SECRET", "PZ_SDK_TEST_CLIENT_TOKEN",
                                "TestAppIdAndSecret.config", "To create a Plaza AppID, visit https://"}) {
        EXPECT_NE(e.reason().find(named), std::string::npos) << named;
      }
    }
  }
}

TEST_F(PZTestSessionTest, SharedNamesSpellTheirNumberInLetters) {
  // Each decimal digit becomes the letter at that place counted from a: 3, 0, 5 give d, a, f
  // behind the fixed "Perm".
  EXPECT_EQ(PZTestSession::validNameStringFromInteger(305), "Permdaf");
  // Zero must still give one letter. A loop that stops as soon as the number is zero would leave
  // the bare "Perm".
  EXPECT_EQ(PZTestSession::validNameStringFromInteger(0), "Perma");
  // The largest 64-bit number has twenty digits, so this shows that none is cut off and that the
  // number isn't taken as signed.
  EXPECT_EQ(PZTestSession::validNameStringFromInteger(UINT64_MAX), "Permbieegheeahdhajffbgbf");

  // Makes a new session for each call, so equal results can come only from equal inputs and not
  // from something one session remembers.
  const auto identifier = [](const Permissions& permissions, const std::optional<std::string>& tag) {
    return PZTestSession::sessionWithSharedUserWithPermissions(permissions, tag)->sharedTestUserIdentifier();
  };
  const std::string one = identifier({"email", "user_likes"}, "a");
  // The identifier becomes part of a user's name, so the number in it has to be spelled without
  // digits.
  EXPECT_EQ(one.find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(identifier({"email", "user_likes"}, "a"), one);
  // From here on one input changes at a time: the session tag, then the permissions, then the
  // machine tag. Each must lead to another identifier, or runs that should be apart would share a
  // user.
  EXPECT_NE(identifier({"email", "user_likes"}, "b"), one);
  EXPECT_NE(identifier({"email"}, "a"), one);
  {
    ScopedEnvironment tag("PZ_SDK_MACHINE_UNIQUE_USER_KEY", "another machine");
    EXPECT_NE(identifier({"email", "user_likes"}, "a"), one);
  }
}

TEST_F(PZTestSessionTest, APrivateSessionOpensAsANewUserAndDeletesItOnceOnClose) {
  const auto session = PZTestSession::sessionWithPrivateUserWithPermissions(Permissions{});
  // An empty list doesn't stay empty: the session fills in these two permissions, and the creation
  // call below must carry the same text.
  EXPECT_EQ(session->permissionsString(), "email,publish_actions");
  const OpenOutcome outcome = open(session);
  ASSERT_EQ(outcome.state, PZSessionStateOpen);
  EXPECT_FALSE(outcome.error);

  const std::vector<GraphCall> created = creationCalls();
  // An ASSERT, since the lines below index the first call and would read past the end of an empty
  // list.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].query.at("installed"), "true");
  EXPECT_EQ(created[0].query.at("permissions"), "email,publish_actions");
  EXPECT_EQ(created[0].query.at("access_token"), "4242|s3cret");
  // A private user is created without a name, as no later session is meant to find it; the
  // session's own user name stays empty to match.
  EXPECT_EQ(created[0].query.count("name"), 0u);
  ASSERT_EQ(service.users().size(), 1u);
  const auto user = service.users()[0];
  EXPECT_EQ(session->testUserID(), user.id);
  EXPECT_FALSE(session->testUserName());
  EXPECT_EQ(session->accessToken(), user.accessToken);
  EXPECT_EQ(session->accessTokenData()->loginType(), PZSessionLoginTypeTestUser);
  // The session treats a test user's token as one that doesn't run out.
  EXPECT_EQ(session->expirationDate(), PZUtility::distantFuture());
  // A private open goes straight to the creation. The batch is the lookup for shared users, and it
  // must not be sent here.
  EXPECT_EQ(server.batches(), 0);

  session->close();
  EXPECT_EQ(session->state(), PZSessionStateClosed);
  // Checked without turning the run loop, so the deletion has to be finished by the time close()
  // returns.
  EXPECT_EQ(service.deletions(), std::vector<std::string>{user.id});
  EXPECT_TRUE(service.users().empty());
  // A refused move is no close: nothing more is sent.
  session->close();
  EXPECT_EQ(service.deletions().size(), 1u);
}

TEST_F(PZTestSessionTest, SharedSessionsOfOneNameShareOneUserAndNeverDeleteIt) {
  const auto first = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "run");
  const std::string identifier = first->sharedTestUserIdentifier();
  // An application without test users yet: the lookup finds none to name,
  // and the first session creates its user.
  ASSERT_EQ(open(first).state, PZSessionStateOpen);
  // The first shared open costs one lookup and, as that finds nothing, one creation. The counts
  // below are read against these two.
  EXPECT_EQ(server.batches(), 1);
  ASSERT_EQ(service.creations(), 1);
  EXPECT_EQ(creationCalls()[0].query.at("name"), sharedName(identifier));
  EXPECT_EQ(first->testUserName(), sharedName(identifier));

  const auto second = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "run");
  ASSERT_EQ(open(second).state, PZSessionStateOpen);
  // Both counts stand still: the second session takes the user from what the first left in the
  // process, without asking the server.
  EXPECT_EQ(server.batches(), 1);
  EXPECT_EQ(service.creations(), 1);
  EXPECT_EQ(second->testUserID(), first->testUserID());
  EXPECT_EQ(second->accessToken(), first->accessToken());

  // Another session tag gives another identifier and so another name, which no remembered user
  // has; a second user is created for it.
  const auto other = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "another run");
  ASSERT_EQ(open(other).state, PZSessionStateOpen);
  EXPECT_EQ(service.creations(), 2);
  EXPECT_NE(other->testUserID(), first->testUserID());

  // The sessions are closed before the deletions are checked, because close() is where a private
  // session would delete its user.
  first->close();
  second->close();
  other->close();
  EXPECT_TRUE(service.deletions().empty());
  EXPECT_EQ(service.users().size(), 2u);
}

TEST_F(PZTestSessionTest, ALaterRunFindsItsSharedUserAmongTheApplicationsThroughOneBatch) {
  // A stranger's shared user before the right one and a nameless user after it, so that the match
  // has to be by name and taking the first or last account would fail.
  service.add("Shared Permzz Testuser");
  const auto session = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "run");
  // The session comes before its user because the name is derived from the session's identifier.
  // It hasn't been opened yet, so its lookup will still see this user.
  const auto mine = service.add(sharedName(session->sharedTestUserIdentifier()));
  service.add("");

  ASSERT_EQ(open(session).state, PZSessionStateOpen);
  // Users planted through add() aren't counted as creations, so zero means that the session made
  // none itself.
  EXPECT_EQ(service.creations(), 0);
  EXPECT_EQ(session->testUserID(), mine.id);
  EXPECT_EQ(session->testUserName(), mine.name);
  EXPECT_EQ(session->accessToken(), mine.accessToken);

  // The accounts, then their names by the ids the server put in.
  EXPECT_EQ(server.batches(), 1);
  std::vector<GraphCall> lookup;
  for (const GraphCall& call : server.graphCalls()) {
    if (call.inBatch) lookup.push_back(call);
  }
  ASSERT_EQ(lookup.size(), 2u);
  EXPECT_EQ(lookup[0].path, kAccountsPath);
  EXPECT_EQ(lookup[1].path, "/");
  // Builds the expected list in the service's order, with a comma before every id but the first:
  // users 1, 2 and 3 would give "1,2,3".
  std::string ids;
  for (const auto& user : service.users()) ids += (ids.empty() ? "" : ",") + user.id;
  EXPECT_EQ(lookup[1].query.at("ids"), ids);
  for (const GraphCall& call : lookup) EXPECT_EQ(call.query.at("access_token"), "4242|s3cret");
}

TEST_F(PZTestSessionTest, FailedCreationsAndLookupsEndTheOpenAsLoginFailed) {
  struct Case {
    const char* name;
    PZTestSessionMode mode;
    const char* path;
    Trouble trouble;
    // What the error says: its login-failure reason, or that it is the
    // request's own error, or the test session's with an inner error.
    const char* reason;
    // Read only when no reason is given: true expects the test session's own error wrapped around
    // the cause, false the failed request's error as it came.
    bool innerError;
    int times = 1;  // a batch entry takes one, the whole batch the next
  };
  // A failed creation is passed on unwrapped, while a failed lookup is wrapped, whether one entry
  // or the whole batch went wrong. A reply with status 200 still fails when it lacks a token.
  const Case cases[] = {
      {"the creation fails", PZTestSessionModePrivate, kAccountsPath, Trouble{.status = 500}, nullptr, false},
      {"the creation's reply holds no token", PZTestSessionModePrivate, kAccountsPath,
       Trouble{.status = 200, .body = R"({"id":"77"})"}, PZErrorLoginFailedReasonUnitTestResponseUnrecognized, false},
      {"the accounts' query fails", PZTestSessionModeShared, kAccountsPath, Trouble{.status = 500}, nullptr, true},
      {"the names' query fails", PZTestSessionModeShared, "/", Trouble{.status = 500}, nullptr, true},
      {"the whole lookup fails", PZTestSessionModeShared, "/", Trouble{.status = 503}, nullptr, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the users known so far; otherwise a shared case could open from memory and never
    // meet the trouble set for it.
    PZTestSession::resetTestUsersForTesting();
    service.add("Somebody Else");  // so that there are names to look up
    // Keeps the log to this case, since the last line is examined below.
    log.clear();
    server.setTrouble(c.path, c.trouble, c.times);
    const auto session = PZTestSession::sessionForUnitTestingWithPermissions(Permissions{"email"}, c.mode, "t");
    const OpenOutcome outcome = open(session);
    EXPECT_EQ(outcome.state, PZSessionStateClosedLoginFailed);
    ASSERT_TRUE(outcome.error);
    if (c.reason) {
      EXPECT_EQ(failedReasonOf(*outcome.error), c.reason);
    } else if (c.innerError) {
      EXPECT_EQ(outcome.error->localizedDescription(), PZTestSessionErrorDescription);
      EXPECT_TRUE(outcome.error->userInfo().find(PZErrorInnerErrorKey));
    } else {
      EXPECT_EQ(outcome.error->code(), PZErrorHTTPError);
      const auto lines = log.lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind("Error: [PZSession createNewTestUserAndRename:] failed with error: ", 0), 0u);
    }
    EXPECT_FALSE(session->testUserID());
  }
  // After a failed lookup the next shared login asks the server again and
  // finds the user it made before.
  const int batches = server.batches();
  // The permissions and tag of the shared cases above, so this is the same identifier and the same
  // user name.
  const auto session = PZTestSession::sessionWithSharedUserWithPermissions(Permissions{"email"}, "t");
  const auto mine = service.add(sharedName(session->sharedTestUserIdentifier()));
  ASSERT_EQ(open(session).state, PZSessionStateOpen);
  // Compared with the count taken before this open, because the failing cases have already sent
  // batches of their own.
  EXPECT_EQ(server.batches(), batches + 1);
  EXPECT_EQ(session->testUserID(), mine.id);
}

TEST_F(PZTestSessionTest, ADeletionCountsOnlyWhenTheServerAcceptedIt) {
  struct Case {
    const char* name;
    // Without a trouble the service answers the deletion itself.
    std::optional<Trouble> trouble;
    bool known;  // the user exists
    bool done;
    const char* logged;  // the log line's end, for a failure
  };
  const Case cases[] = {
      {"accepted", std::nullopt, true, true, nullptr},
      {"the body says false", Trouble{.status = 200, .body = "false"}, true, false, " error:false"},
      {"an error status with a body", Trouble{.status = 500, .body = "true"}, true, false, " error:true"},
      {"an unknown user", std::nullopt, false, false, "Unsupported request\",\"type\":\"GraphMethodException\"}}"},
      {"the connection drops", Trouble{.closeAfter = 0}, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // For the unknown case an id is made up instead of adding a user, so the service has nothing
    // to delete.
    const std::string id = c.known ? service.add("").id : "999";
    if (c.trouble) server.setTrouble(std::string("/").append(id), *c.trouble);
    // The result is used at once, with no run loop turned: the call waits for the server's reply
    // itself.
    EXPECT_EQ(PZTestSession::deleteUnitTestUser(id, service.appAccessToken()), c.done);
    // (The trouble stands in for a refusal after the service had its say.)
    if (c.done) {
      EXPECT_FALSE(service.user(id).has_value());
    }
    const auto lines = log.lines();
    if (c.done) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // A refusal must leave exactly one line, and a success none.
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = std::string("PZSession !delete test user with id:").append(id).append(" error:");
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    if (c.logged) {
      const std::string end = c.logged;
      // Compares the tail of the line. The min() keeps the start from wrapping below zero when the
      // line is shorter than the text: 50 characters against 12 start at 38, and 5 against 12
      // start at 0.
      EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(end.size(), lines[0].size())), end);
    } else {
      EXPECT_GT(lines[0].size(), prefix.size());  // the transport error's description
    }
  }
  // Without an id or a token nothing is sent.
  const int calls = static_cast<int>(server.graphCalls().size());
  // Both calls must return false, and the number of calls the server has seen must not move.
  EXPECT_FALSE(PZTestSession::deleteUnitTestUser(std::nullopt, service.appAccessToken()));
  EXPECT_FALSE(PZTestSession::deleteUnitTestUser(std::string("1"), std::nullopt));
  EXPECT_EQ(static_cast<int>(server.graphCalls().size()), calls);
}

TEST_F(PZTestSessionTest, AReauthorizationEndsWithTheCurrentTokenUnlessDisabled) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "disabled" : "allowed");
    const auto session = PZTestSession::sessionWithPrivateUserWithPermissions(Permissions{"email"});
    ASSERT_EQ(open(session).state, PZSessionStateOpen);
    const std::string token = *session->accessToken();
    session->setDisableReauthorize(disabled);
    // Two layers: the outer one tells whether the handler has run, the inner one whether it got an
    // error. With a single optional, a success would look like no answer yet.
    std::optional<std::optional<plat::Error>> heard;
    session->requestNewReadPermissions(Permissions{"email"},
                                       [&heard](PZSession&, const std::optional<plat::Error>& error) { heard = error; });
    ASSERT_TRUE(runMainLoopUntil([&] { return heard.has_value(); }));
    // An error is expected exactly when reauthorizing is disabled.
    EXPECT_EQ(heard->has_value(), disabled);
    EXPECT_EQ(session->accessToken(), token);
    // An allowed request moves the session on to the extended state although the token stays the
    // same; a refused one leaves it plainly open.
    EXPECT_EQ(session->state(), disabled ? PZSessionStateOpen : PZSessionStateOpenTokenExtended);
    if (!disabled) {
      EXPECT_EQ(session->permissions(), Permissions{"email"});
    }
    session->close();
  }
  // One deletion for each of the two rounds, so neither the refusal nor the extended state keeps
  // close() from removing the user.
  EXPECT_EQ(service.deletions().size(), 2u);
}

TEST_F(PZTestSessionTest, AForcedExtensionIsAskedForOnce) {
  const auto session = PZTestSession::sessionWithPrivateUserWithPermissions(Permissions{"email"});
  ASSERT_EQ(open(session).state, PZSessionStateOpen);
  // A test user's token is never extended of itself.
  EXPECT_FALSE(session->shouldExtendAccessToken());
  session->setForceAccessTokenRefresh(true);
  // Asking has a side effect: the call that answers true also clears the flag, so the next two
  // lines find it off. Code that asks twice for one decision would lose the forced refresh.
  EXPECT_TRUE(session->shouldExtendAccessToken());
  EXPECT_FALSE(session->forceAccessTokenRefresh());
  EXPECT_FALSE(session->shouldExtendAccessToken());
  session->close();
}

}  // namespace
