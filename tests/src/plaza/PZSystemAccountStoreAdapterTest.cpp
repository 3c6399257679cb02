/*
 * Exercises the adapter between Plaza sessions and the system account store, using a fake store
 * whose answers a test scripts by setting its fields. A request passes from the test through the
 * adapter to the fake, which records it and answers from its own serial queue; the adapter then
 * hands the outcome to a handler on the main thread or to a task. Tests therefore have to run the
 * main loop until the answer is in, and may change the script only between requests. The fixture
 * adds a session and one account with a token, and drops the shared adapter after each test.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "net/AccountStore.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "plaza/core/PZTask.h"
#include "support/PlazaFixture.h"
#include "testsupport/RunLoopWait.h"

namespace {

using plat::Value;

// A store with one scripted answer per kind; it answers on a queue of its
// own and records what it was asked.
class FakeStore : public plat::AccountStore {
 public:
  // Reaching this variant fails the test, and its completion is left uncalled: the adapter has to
  // ask through the variant that takes options.
  void requestAccessToAccountsWithType(const std::string&, AccessCompletion) override { ADD_FAILURE(); }
  // Another account type yields an empty list, so an adapter that asks with the wrong type finds
  // no account and no token.
  std::vector<plat::Account> accountsWithAccountType(const std::string& type) const override {
    std::lock_guard lock(mutex);
    return type == plat::kAccountTypeIdentifierPlaza ? accounts : std::vector<plat::Account>{};
  }
  bool hasAccountType(const std::string&) const override { return true; }
  bool accessGrantedToAccountsWithType(const std::string&) const override {
    std::lock_guard lock(mutex);
    return granted;
  }
  void requestAccessToAccountsWithOptions(const std::string& type, const Value& options,
                                          AccessWithOptionsCompletion completion) override {
    EXPECT_EQ(type, plat::kAccountTypeIdentifierPlaza);
    // The mutex is not recursive and the queued block takes it again. The answer must therefore be
    // dispatched and not run inline, or this thread would wait for itself.
    std::lock_guard lock(mutex);
    askedOptions.push_back(options);
    queue->async([this, completion] {
      // The script is read when the block runs, not when the request is made. The completion is
      // called with the mutex held, so it must not query the accounts or the grant on this queue;
      // the adapter has to move to another thread before it looks for the token.
      std::lock_guard lock(mutex);
      granted = accessAnswer;
      completion(accessAnswer, accessError);
    });
  }
  // The identifier is recorded during the call, but result and error are read later on the queue.
  // A test sets both before it asks for a renewal and leaves them alone until the handler has run.
  void renewCredentialsForAccount(const plat::Account& account, RenewCompletion completion) override {
    std::lock_guard lock(mutex);
    renewed.push_back(account.identifier);
    queue->async([this, completion] { completion(renewResult, renewError); });
  }

  // Mutable because the const queries lock it too.
  mutable std::mutex mutex;
  std::shared_ptr<plat::DispatchQueue> queue =
      plat::DispatchQueue::create("fake account store", plat::DispatchQueue::Kind::Serial);
  std::vector<plat::Account> accounts;
  // Takes the value of accessAnswer with each answered request. Tests also set it directly to
  // start from an access granted earlier.
  bool granted = false;
  bool accessAnswer = true;
  std::optional<plat::Error> accessError;
  int renewResult = plat::kAccountCredentialRenewResultRenewed;
  std::optional<plat::Error> renewError;
  std::vector<Value> askedOptions;
  std::vector<std::string> renewed;
};

// What a handler was given. The called flag tells an answer with neither token nor error from no
// answer at all.
struct Answer {
  bool called = false;
  bool onMainThread = false;
  std::optional<std::string> token;
  std::optional<plat::Error> error;
};

struct PZSystemAccountStoreAdapterTest : plazatest::PlazaFixture {
  void SetUp() override {
    PlazaFixture::SetUp();
    plat::Clock::useRealTime();  // the store answers on a real queue
    // Creation asks for the install publish after a delay; none may be left
    // to fire in a later test.
    PZSettings::setShouldAutoPublishInstall(false);
    session = PZSession::create("123");
    store->accounts = {plat::Account{"acc-1", plat::kAccountTypeIdentifierPlaza, "user", "", "", "SYSTOKEN"}};
  }
  void TearDown() override {
    // The shared instance outlives a test. Left in place, it would carry this test's fake store
    // into the next one, and the test without a system store expects a shared adapter that has
    // none.
    PZSystemAccountStoreAdapter::setSharedInstance(nullptr);
    PlazaFixture::TearDown();
  }
  // The handler keeps a reference to the answer, which must outlive the request. The thread is
  // noted when the handler is made, so this has to be called on the main thread for onMainThread
  // to mean what it says.
  PZSystemAccountStoreAdapter::AccessHandler recordInto(Answer& answer) {
    return [&answer, main = std::this_thread::get_id()](const std::optional<std::string>& token,
                                                        const std::optional<plat::Error>& error) {
      answer = {true, std::this_thread::get_id() == main, token, error};
    };
  }
  // Turns the asynchronous request into a plain call by running the main loop until the handler
  // has filled the local answer. The check is an EXPECT because gtest's ASSERT macros can't be
  // used in a function that returns a value.
  Answer request(PZSystemAccountStoreAdapter& adapter, std::vector<std::string> permissions = {},
                 int32_t audience = 0, bool isReauthorize = false) {
    Answer answer;
    adapter.requestAccessToPlazaAccountStore(permissions, audience, isReauthorize, std::string("123"), session,
                                             recordInto(answer));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return answer.called; }));
    return answer;
  }
  // A missing error gives an empty string, which spares callers the check before they compare
  // reasons.
  static std::string reasonOf(const std::optional<plat::Error>& error) {
    return error ? error->userInfo()[PZErrorLoginFailedReason].stringValue() : "";
  }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  PZSession::Ptr session;
};

TEST_F(PZSystemAccountStoreAdapterTest, WithoutASystemStoreNothingCanBeAskedFor) {
  const auto adapter = PZSystemAccountStoreAdapter::sharedInstance();
  EXPECT_FALSE(adapter->accountStore());
  EXPECT_FALSE(adapter->accountTypePZ());
  EXPECT_FALSE(adapter->canRequestAccessWithoutUI());
  EXPECT_FALSE(PZUtility::isSystemAccountStoreAvailable());

  Answer access;
  adapter->requestAccessToPlazaAccountStore({"email"}, 0, false, std::string("123"), session, recordInto(access));
  // No loop runs between the call and this check, so the handler must have been called from within
  // the request. Going through request() would hide a late answer.
  EXPECT_TRUE(access.called) << "at once";
  EXPECT_FALSE(access.token);
  EXPECT_EQ(reasonOf(access.error), PZErrorLoginFailedReasonSystemError);

  std::optional<int> result;
  std::optional<plat::Error> renewError;
  // A renewal, unlike the access request above, may answer later, so the loop runs here. The
  // optional result doubles as the called flag, and the ASSERT stops the test before an empty one
  // is dereferenced.
  PZSession::renewSystemCredentials([&](int renewResult, const std::optional<plat::Error>& error) {
    result = renewResult;
    renewError = error;
  });
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 1);
  ASSERT_TRUE(renewError);
  EXPECT_EQ(renewError->domain(), PZSDKDomain);
  EXPECT_EQ(renewError->code(), 9);
  EXPECT_EQ(renewError->localizedDescription(), "The Plaza account has not been configured on the device.");

  // The task form has to report the same failure as the handler form, here as the error of the
  // task.
  const auto task = adapter->renewSystemAuthorizationAsTask();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return task->isCompleted(); }));
  EXPECT_EQ(task->error()->code(), 9);
}

TEST_F(PZSystemAccountStoreAdapterTest, PermissionsAndAudienceArePreparedForTheStore) {
  struct Case {
    std::vector<std::string> permissions;
    int32_t audience;
    bool isReauthorize;
    std::vector<std::string> asked;
    const char* audienceConstant;  // none: no audience entry
  };
  // The rows show three rules. The permission public_profile is dropped; email is appended unless
  // it is there already or a publish permission is asked for; the remaining order is kept. So
  // {email, public_profile, user_likes} becomes {email, user_likes}, while {publish_actions} stays
  // as it is with or without reauthorization. Audiences 10, 20 and 30 have a constant; 0 and 25
  // have none.
  const Case cases[] = {
      {{"user_likes"}, 0, false, {"user_likes", "email"}, nullptr},
      {{"public_profile"}, 0, false, {"email"}, nullptr},
      {{}, 0, false, {"email"}, nullptr},
      {{"email", "public_profile", "user_likes"}, 10, false, {"email", "user_likes"}, "ACPlazaAudienceOnlyMe"},
      {{"publish_actions"}, 20, true, {"publish_actions"}, "ACPlazaAudienceFriends"},
      {{"publish_actions", "public_profile"}, 30, true, {"publish_actions"}, "ACPlazaAudienceEveryone"},
      // An open may leave the audience out; the session checks it first.
      {{"publish_actions"}, 0, false, {"publish_actions"}, nullptr},
      {{"publish_actions"}, 25, false, {"publish_actions"}, nullptr},
  };
  const auto adapter = PZSystemAccountStoreAdapter::create(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.permissions) + " " + std::to_string(c.audience));
    // One store serves all the cases, so the record is emptied to make the count below cover this
    // case's request alone.
    store->askedOptions.clear();
    EXPECT_EQ(request(*adapter, c.permissions, c.audience, c.isReauthorize).token, "SYSTOKEN");
    ASSERT_EQ(store->askedOptions.size(), 1u);
    Value::Array asked;
    for (const auto& permission : c.asked) asked.emplace_back(permission);
    Value::Dictionary expected{{"ACPlazaAppIdKey", Value("123")}, {"ACPlazaPermissionsKey", Value(asked)}};
    if (c.audienceConstant) expected["ACPlazaAudienceKey"] = Value(c.audienceConstant);
    // Comparing whole dictionaries also catches an audience key that should be absent, and
    // comparing arrays makes the order of the permissions count.
    EXPECT_EQ(store->askedOptions[0], Value(expected));
  }
}

TEST_F(PZSystemAccountStoreAdapterTest, MisuseRaisesBeforeTheStoreIsAsked) {
  const auto adapter = PZSystemAccountStoreAdapter::create(store);
  Answer answer;
  try {
    // Audience 0 is refused here because this is a reauthorization; the table in the previous test
    // has the same permission and audience pass when it is an open.
    adapter->requestAccessToPlazaAccountStore({"publish_actions"}, 0, true, std::string("123"), session,
                                              recordInto(answer));
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), PZInvalidOperationException);
    EXPECT_TRUE(e.reason().starts_with("PZSession: One or more publish permission was requested without"));
  }
  try {
    // The app ID is checked even when no permission is asked for.
    adapter->requestAccessToPlazaAccountStore({}, 0, false, std::nullopt, session, recordInto(answer));
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), plat::kInvalidArgumentException);
    EXPECT_EQ(e.reason(), "appID cannot be nil");
  }
  // A caller gets either an exception or an answer, never both: after a raise the store has no
  // request on record and the handler stays uncalled.
  EXPECT_TRUE(store->askedOptions.empty());
  EXPECT_FALSE(answer.called);
}

TEST_F(PZSystemAccountStoreAdapterTest, TheStoresAnswerReachesTheHandlerOnTheMainThread) {
  const plat::Error refused(PZAccountStoreErrorDomain, 6);
  const plat::Error mismatch(
      PZAccountStoreErrorDomain, 7,
      Value(Value::Dictionary{{plat::kErrorDescriptionKey, Value("The remote_app_id does not match stored id.")}}));
  struct Case {
    const char* what;
    bool granted;
    std::optional<plat::Error> storeError;
    std::vector<plat::Account> accounts;
    std::optional<std::string> token;
    // Three expectations share this field: a value must arrive unchanged; empty beside a token
    // means no error; empty without a token means an error whose reason is the disallowed one.
    std::optional<plat::Error> error;  // the store's (else: disallowed)
  };
  const plat::Account account{"acc-1", plat::kAccountTypeIdentifierPlaza, "user", "", "", "SYSTOKEN"};
  const plat::Account noToken{"acc-2", plat::kAccountTypeIdentifierPlaza, "user", "", "", ""};
  // A grant alone is not enough. Without an account, or with an account whose token is empty, the
  // caller must see the same reason as for a refusal that the store did not explain.
  const Case cases[] = {
      {"granted", true, std::nullopt, {account}, "SYSTOKEN", std::nullopt},
      {"granted, no account", true, std::nullopt, {}, std::nullopt, std::nullopt},
      {"granted, no token", true, std::nullopt, {noToken}, std::nullopt, std::nullopt},
      {"refused", false, refused, {account}, std::nullopt, refused},
      {"refused without a reason", false, std::nullopt, {account}, std::nullopt, std::nullopt},
      {"application mismatch", false, mismatch, {account}, std::nullopt, mismatch},
  };
  const auto adapter = PZSystemAccountStoreAdapter::create(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->accessAnswer = c.granted;
    store->accessError = c.storeError;
    store->accounts = c.accounts;
    const Answer answer = request(*adapter);
    EXPECT_TRUE(answer.onMainThread);
    EXPECT_EQ(answer.token, c.token);
    if (c.error) {
      EXPECT_EQ(answer.error, c.error);
    } else if (!c.token) {
      EXPECT_EQ(reasonOf(answer.error), PZErrorLoginFailedReasonSystemDisallowedWithoutErrorValue);
    } else {
      EXPECT_FALSE(answer.error);
    }
  }
  const auto lines = log.lines();
  // The count spans all six requests. Five of them end without a token, yet the line may appear
  // just once, so it must not be logged for every failure.
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("System authorization failed:") != std::string::npos; }),
            1);
}

TEST_F(PZSystemAccountStoreAdapterTest, AccessWithoutUserInterfaceNeedsAGrantAndAToken) {
  const auto adapter = PZSystemAccountStoreAdapter::create(store);
  // Creating an adapter does not make it the shared one. The availability check follows the shared
  // instance and turns true only after the adapter has been installed.
  EXPECT_TRUE(PZUtility::isSystemAccountStoreAvailable() == false) << "the shared adapter is not this one";
  PZSystemAccountStoreAdapter::setSharedInstance(adapter);
  EXPECT_TRUE(PZUtility::isSystemAccountStoreAvailable());

  EXPECT_FALSE(adapter->canRequestAccessWithoutUI()) << "not granted yet";
  // The same adapter is asked again after each change to the store, so it has to read grant,
  // account and token afresh and must not keep an earlier answer.
  store->granted = true;
  EXPECT_TRUE(adapter->canRequestAccessWithoutUI());
  store->accounts[0].oauthToken.clear();
  EXPECT_FALSE(adapter->canRequestAccessWithoutUI());
  store->accounts.clear();
  EXPECT_FALSE(adapter->canRequestAccessWithoutUI());
}

TEST_F(PZSystemAccountStoreAdapterTest, RenewalGoesToTheFirstAccountOnceAccessIsGranted) {
  const auto adapter = PZSystemAccountStoreAdapter::create(store);
  std::optional<int> result;
  std::optional<plat::Error> error;
  bool onMainThread = false;
  // One handler serves both renewals below, so it overwrites what the first one left.
  auto handler = [&, main = std::this_thread::get_id()](int renewResult, const std::optional<plat::Error>& e) {
    result = renewResult;
    error = e;
    onMainThread = std::this_thread::get_id() == main;
  };

  // The store has an account but no grant yet. The adapter must answer with its own error and
  // leave the store's renewal uncalled.
  adapter->renewSystemAuthorization(handler);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(error->code(), 9);
  EXPECT_EQ(error->localizedDescription(), "Access has not been granted to the Plaza account. Verify device settings.");
  EXPECT_TRUE(store->renewed.empty());

  store->granted = true;
  store->renewResult = plat::kAccountCredentialRenewResultRejected;
  store->renewError = plat::Error(PZAccountStoreErrorDomain, 3);
  // Without the reset the wait below would end at once on the first renewal's result.
  result.reset();
  adapter->renewSystemAuthorization(handler);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, plat::kAccountCredentialRenewResultRejected);
  // Once access is granted, the store's result and error come through unchanged.
  EXPECT_EQ(error, store->renewError);
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(store->renewed, std::vector<std::string>{"acc-1"});

  store->renewResult = plat::kAccountCredentialRenewResultRenewed;
  store->renewError.reset();
  const auto renewal = adapter->renewSystemAuthorizationAsTask();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return renewal->isCompleted(); }));
  // The result is held as an int; any_cast throws for a different type, even one that would
  // convert.
  EXPECT_EQ(std::any_cast<int>(renewal->result()), 0);

  // The task form is given nothing but the session, so the audience in the options has to come
  // from this setting. The permissions come out as email alone, as they do for an empty list.
  session->setLastRequestedSystemAudience(PZSessionDefaultAudienceFriends);
  store->askedOptions.clear();
  const auto access = adapter->requestAccessToPlazaAccountStoreAsTask(session);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return access->isCompleted(); }));
  EXPECT_EQ(std::any_cast<std::string>(access->result()), "SYSTOKEN");
  EXPECT_EQ(store->askedOptions.at(0)["ACPlazaAudienceKey"], Value("ACPlazaAudienceFriends"));
  EXPECT_EQ(store->askedOptions.at(0)["ACPlazaPermissionsKey"], Value(Value::Array{Value("email")}));

  store->accessAnswer = false;
  store->accessError = plat::Error(PZAccountStoreErrorDomain, 6);
  const auto refused = adapter->requestAccessToPlazaAccountStoreAsTask(session);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return refused->isCompleted(); }));
  // The task carries the store's error as it is, not wrapped in a login error.
  EXPECT_EQ(refused->error(), store->accessError);
}

TEST_F(PZSystemAccountStoreAdapterTest, AForcedRenewalComesFirstAndIsRemembered) {
  auto adapter = PZSystemAccountStoreAdapter::create(store);
  EXPECT_FALSE(adapter->forceBlockingRenew());
  adapter->setForceBlockingRenew(true);
  plat::UserDefaults::resetStandardUserDefaults();  // as the next process reads it
  // A new adapter is needed as well as the reset defaults: the old object could answer from memory
  // and prove nothing about what was stored.
  adapter = PZSystemAccountStoreAdapter::create(store);
  EXPECT_TRUE(adapter->forceBlockingRenew());

  // A rejected renewal: no access request, the password-change error, the
  // flag kept.
  store->granted = true;
  store->renewResult = plat::kAccountCredentialRenewResultRejected;
  Answer answer = request(*adapter);
  EXPECT_TRUE(answer.onMainThread);
  EXPECT_FALSE(answer.token);
  EXPECT_EQ(answer.error, PZErrorUtility::pzerrorForSystemPasswordChange(std::nullopt));
  EXPECT_TRUE(store->askedOptions.empty());
  EXPECT_TRUE(adapter->forceBlockingRenew());

  // Renewed: the flag is cleared (for later processes too) and access asked.
  store->renewResult = plat::kAccountCredentialRenewResultRenewed;
  answer = request(*adapter);
  EXPECT_EQ(answer.token, "SYSTOKEN");
  // Two renewals but one access request: the rejected attempt stopped before asking, and this one
  // renewed first and then asked.
  EXPECT_EQ(store->renewed.size(), 2u);
  EXPECT_EQ(store->askedOptions.size(), 1u);
  EXPECT_FALSE(adapter->forceBlockingRenew());
  plat::UserDefaults::resetStandardUserDefaults();
  EXPECT_FALSE(PZSystemAccountStoreAdapter::create(store)->forceBlockingRenew());

  // Without an account there is nothing to renew: access is asked at once.
  adapter->setForceBlockingRenew(true);
  store->accounts.clear();
  answer = request(*adapter);
  // The renewal count stays at 2 while the access requests go from 1 to 2, which shows that the
  // renewal was skipped and the request was not.
  EXPECT_EQ(store->renewed.size(), 2u);
  EXPECT_EQ(store->askedOptions.size(), 2u);
}

}  // namespace
