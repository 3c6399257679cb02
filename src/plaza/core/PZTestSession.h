#pragma once
// PZTestSession: a session for automated tests of programs that use the
// Plaza client. It logs in as a test user of a test application instead of
// a person: with the application's own access token ("<app id>|<secret>")
// it creates the user (or finds it again) through the Graph API and opens
// with that user's token, which never expires.
//
// Private mode makes a new test user for every session and deletes it when
// the session closes. Shared mode names its user after the permissions and
// two tags (the machine's and the session's) and reuses it across sessions
// and runs: the first shared login of the process reads the application's
// test users into a process-wide table, later ones look there first.
//
// The application id, secret and client token come from the environment
// (PZ_SDK_TEST_APP_ID, PZ_SDK_TEST_APP_SECRET, PZ_SDK_TEST_CLIENT_TOKEN,
// and PZ_SDK_MACHINE_UNIQUE_USER_KEY for the machine tag).
//
// Threads: as PZSession. The test-user table is guarded by one mutex of
// the process, never held while a request starts or the session moves.
// Closing a private session waits for the server's answer to the deletion.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plaza/core/PZSession.h"

enum PZTestSessionMode : int32_t {
  PZTestSessionModePrivate = 0,
  PZTestSessionModeShared = 1,
};

// The login-failure reason of a creation reply that is not a test user.
inline constexpr const char* PZErrorLoginFailedReasonUnitTestResponseUnrecognized =
    "invalid.plaza.sdk:UnitTestResponseUnrecognized";
// The description of the error a failed lookup of the test users closes the
// session with (the lookup's error is its inner error).
inline constexpr const char* PZTestSessionErrorDescription = "PZTestSession encountered an error";

class PZTestSession : public PZSession {
 public:
  using TestPtr = std::shared_ptr<PZTestSession>;

  // Sessions from the environment. Missing or empty permissions ask for
  // "email" and "publish_actions". Raise PZInvalidOperationException when
  // the id, the secret or the client token is missing or empty.
  static TestPtr sessionWithSharedUserWithPermissions(const std::optional<Permissions>& permissions,
                                                      const OptionalString& uniqueUserTag = std::nullopt);
  static TestPtr sessionWithPrivateUserWithPermissions(const std::optional<Permissions>& permissions);
  static TestPtr sessionForUnitTestingWithPermissions(const std::optional<Permissions>& permissions,
                                                      PZTestSessionMode mode, const OptionalString& sessionUniqueUserTag);
  // A test session of the application with the permissions as given, no URL
  // scheme suffix and the token cache.
  static TestPtr create(const std::string& appID, const std::string& appSecret, const std::string& clientToken,
                        const OptionalString& machineUniqueUserTag, const OptionalString& sessionUniqueUserTag,
                        PZTestSessionMode mode, const Permissions& permissions,
                        std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy);

  // Deletes the test user and waits for the answer; true when the server
  // answered with a 2xx status and a body other than "false". Nothing is
  // sent without both the id and the token; a failure is written to the
  // system log.
  static bool deleteUnitTestUser(const OptionalString& userID, const OptionalString& accessToken);

  // "Perm" and the decimal digits of the value as letters ("a" for 0 … "j"
  // for 9): test users' names may hold no digits.
  static std::string validNameStringFromInteger(uint64_t value);

  // Tests: forgets the process's table of test users.
  static void resetTestUsersForTesting();

  // Opening creates or finds the test user; a reauthorization ends at once
  // with the current token (with none, that is a failure, when
  // disableReauthorize is set).
  void authorizeWithPermissions(const Permissions& permissions, PZSessionLoginBehavior behavior,
                                PZSessionDefaultAudience defaultAudience, bool isReauthorize) override;
  // The session's move; a private session that closes deletes its user.
  bool transitionToState(PZSessionState state, const std::optional<PZAccessTokenData>& tokenData,
                         bool shouldCache) override;
  // Yes once after forceAccessTokenRefresh was set, else the session's own
  // decision; clears the flag either way.
  bool shouldExtendAccessToken() override;

  // The permissions (the token's, else those asked for) joined with ",".
  std::string permissionsString() const;
  // The shared user's name part: the permissions and both tags hashed.
  std::string sharedTestUserIdentifier() const;

  bool forceAccessTokenRefresh() const { return forceAccessTokenRefresh_; }
  void setForceAccessTokenRefresh(bool force) { forceAccessTokenRefresh_ = force; }
  bool disableReauthorize() const { return disableReauthorize_; }
  void setDisableReauthorize(bool disable) { disableReauthorize_ = disable; }
  PZTestSessionMode mode() const { return mode_; }
  const std::string& appAccessToken() const { return appAccessToken_; }
  void setAppAccessToken(std::string token) { appAccessToken_ = std::move(token); }
  const OptionalString& testUserID() const { return testUserID_; }
  void setTestUserID(OptionalString id) { testUserID_ = std::move(id); }
  const OptionalString& testUserName() const { return testUserName_; }
  void setTestUserName(OptionalString name) { testUserName_ = std::move(name); }
  const std::string& testAppID() const { return testAppID_; }
  void setTestAppID(std::string id) { testAppID_ = std::move(id); }
  const std::string& testAppSecret() const { return testAppSecret_; }
  void setTestAppSecret(std::string secret) { testAppSecret_ = std::move(secret); }
  const OptionalString& machineUniqueUserTag() const { return machineUniqueUserTag_; }
  void setMachineUniqueUserTag(OptionalString tag) { machineUniqueUserTag_ = std::move(tag); }
  const OptionalString& sessionUniqueUserTag() const { return sessionUniqueUserTag_; }
  void setSessionUniqueUserTag(OptionalString tag) { sessionUniqueUserTag_ = std::move(tag); }
  const std::string& testAppClientToken() const { return testAppClientToken_; }
  void setTestAppClientToken(std::string token) { testAppClientToken_ = std::move(token); }

 private:
  PZTestSession() = default;
  TestPtr self() { return std::static_pointer_cast<PZTestSession>(shared_from_this()); }
  void createNewTestUser();
  void transitionToOpenWithToken(const std::string& token);
  void retrieveTestUsersForApp();
  static void populateTestUsers(const plat::Value& users, const plat::Value::Array& testAccounts);
  void findOrCreateSharedUser();
  // Ends the open as ClosedLoginFailed with the test-session error.
  void failOpen(const std::optional<plat::Error>& innerError);

  bool forceAccessTokenRefresh_ = false;
  bool disableReauthorize_ = false;
  PZTestSessionMode mode_ = PZTestSessionModePrivate;
  std::string appAccessToken_;
  OptionalString testUserID_;
  OptionalString testUserName_;
  std::string testAppID_;
  std::string testAppSecret_;
  OptionalString machineUniqueUserTag_;
  OptionalString sessionUniqueUserTag_;
  std::string testAppClientToken_;  // kept, not used
};
