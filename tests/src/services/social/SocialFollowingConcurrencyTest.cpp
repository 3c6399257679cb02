// Following and reading accounts through the social object, whose answers
// come on other threads: follow requests go to API hosts served here over
// HTTPS (the test authority trusted, the hosts' names pointed at
// 127.0.0.1), and accounts come from a store of the test's that answers on
// a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "net/AccountStore.h"
#include "net/HostOverride.h"
#include "net/ServerTrust.h"
#include "services/social/KOVSocialUtils.h"
#include "support/Alerts.h"
#include "support/SocialFixture.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TestCertificates.h"
#include "ui/Alert.h"

namespace {

using servicestest::SocialFixture;
using testsupport::runMainLoopUntil;

using servicestest::alerts;

// Two API hosts by name, served by one HTTPS server that answers each follow
// with the status the test sets.
class Following : public SocialFixture {
 protected:
  // A follow request passes through all of this: the name leads to loopback, the test authority
  // vouches for the certificate, the handler records the request and the configuration points the
  // social object here. Without any one of them no follow would reach the handler.
  void SetUp() override {
    SocialFixture::SetUp();
    plat::ServerTrust::setSystemAnchorCertificates(
        std::vector<std::string>{testsupport::TestCertificates::shared().authorityDer});
    // An override holds for one host and port, so the port that nothing listens on needs entries
    // of its own later.
    for (const char* host : {"twitter.test", "weibo.test"}) plat::setHostOverride(host, server_.port(), "127.0.0.1");
    for (const char* path : {KOVSocialUtils::kTwitterFollowPath, KOVSocialUtils::kWeiboFollowPath}) {
      server_.handle(path, [this](const testsupport::RecordedRequest& request) {
        // Handlers run on the server's side while the test thread sets the status and reads the
        // list, so both are guarded by mutex_.
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        return testsupport::Reply(status_, "{}", "application/json");
      });
    }
    pointAt(server_.port());
  }
  // The overrides, anchors and follow configuration are global and would otherwise stay for the
  // next test.
  void TearDown() override {
    for (const char* host : {"twitter.test", "weibo.test"}) plat::removeHostOverride(host, server_.port());
    plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
    KOVSocialUtils::setFollowConfig({});
    SocialFixture::TearDown();
  }
  // The port is written into the host name, so it picks both the override and the server. The
  // screen names contain a space and an "&" so that the test can see them escaped in the form
  // body.
  void pointAt(int port) {
    KOVSocialUtils::FollowConfig config;
    config.twitterHost = "twitter.test:" + std::to_string(port);
    config.weiboHost = "weibo.test:" + std::to_string(port);
    config.twitterScreenName = "zelvo tuner";
    config.weiboScreenName = "Zelvo&Co";
    KOVSocialUtils::setFollowConfig(config);
  }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // The requests the API hosts took, with their bodies.
  std::vector<testsupport::RecordedRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The certificate names both hosts, because HTTPS checks the name asked for and not the loopback
  // address behind it.
  testsupport::LoopbackServer server_{testsupport::TestCertificates::leafFor({"twitter.test", "weibo.test"})};
  std::mutex mutex_;
  int status_ = 200;
  std::vector<testsupport::RecordedRequest> received_;
  // The last field is what the service must receive as the Authorization header.
  plat::Account account_{"id-1", plat::kAccountTypeIdentifierTwitter, "player", "@player", "OAuth token=\"t-1\""};
};

// The services differ in what counts as followed: Twitter accepts status 200 alone and not even
// 201, while Weibo accepts 400 as well. No answer at all is a failure for both. A failure brings
// one event, one callback and a warning; a success brings no warning.
TEST_F(Following, EachServiceJudgesItsAnswerAndFailuresWarn) {
  enum class Service { Twitter, Weibo };
  struct Case {
    Service service;
    std::optional<int> status;  // none: no server answers
    bool followed;
  };
  const Case cases[] = {
      {Service::Twitter, 200, true},
      {Service::Twitter, 400, false},
      {Service::Twitter, 500, false},
      {Service::Twitter, 201, false},
      {Service::Twitter, std::nullopt, false},
      {Service::Weibo, 200, true},
      {Service::Weibo, 400, true},
      {Service::Weibo, 500, false},
      {Service::Weibo, std::nullopt, false},
  };
  // A port nothing listens on any more.
  const int closedPort = [] {
    testsupport::LoopbackServer gone(testsupport::TestCertificates::shared().good);
    return gone.port();
  }();
  for (const Case& c : cases) {
    const bool twitter = c.service == Service::Twitter;
    SCOPED_TRACE(std::string(twitter ? "Twitter " : "Weibo ") + (c.status ? std::to_string(*c.status) : "none"));
    const size_t before = received().size();
    if (c.status) {
      answer(*c.status);
      pointAt(server_.port());
    } else {
      // Without these entries the names would be looked up for real, and the row would no longer
      // test a refused connection.
      for (const char* host : {"twitter.test", "weibo.test"}) plat::setHostOverride(host, closedPort, "127.0.0.1");
      pointAt(closedPort);
    }
    // Events add up over the rows; cleared, the list must hold exactly the one event of this row.
    analytics_.clear();
    int successes = 0, failures = 0;
    if (twitter) {
      social().followTwitter(
          account_, [&] { ++successes; }, [&] { ++failures; });
    } else {
      social().followWeibo(
          account_, [&] { ++successes; }, [&] { ++failures; });
    }
    // Ends on either outcome, so a wrong one fails in the checks below instead of using up the
    // wait.
    ASSERT_TRUE(runMainLoopUntil([&] { return successes + failures > 0; }));
    EXPECT_EQ(successes, c.followed ? 1 : 0);
    EXPECT_EQ(failures, c.followed ? 0 : 1);
    const std::string word = twitter ? "Twitter" : "Weibo";
    EXPECT_EQ(events(), std::vector<std::string>{word + (c.followed ? "_Follow_Successful" : "_Follow_Failed")});
    EXPECT_EQ(alertTitles(), c.followed ? std::vector<std::string>{} : std::vector<std::string>{"Network Error"});
    // A warning left open would appear again among the titles of the next row.
    closeAlerts();

    if (!c.status) {
      for (const char* host : {"twitter.test", "weibo.test"}) plat::removeHostOverride(host, closedPort);
      // The request must not have reached the working server by some other way.
      EXPECT_EQ(received().size(), before);
      continue;
    }
    // What the service was sent: a form POST on its path, for the account.
    const auto sent = received();
    ASSERT_EQ(sent.size(), before + 1);
    const testsupport::RecordedRequest& request = sent.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, twitter ? KOVSocialUtils::kTwitterFollowPath : KOVSocialUtils::kWeiboFollowPath);
    EXPECT_EQ(request.header("Host"), (twitter ? "twitter.test:" : "weibo.test:") + std::to_string(server_.port()));
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("OAuth token=\"t-1\""));
    // Only the start of the header is compared, so a charset after it is allowed. A missing header
    // becomes an empty text and fails.
    EXPECT_EQ(request.header("Content-Type").value_or("").rfind("application/x-www-form-urlencoded", 0), 0u);
    // Both names are escaped, the space as %20 and the "&" as %26. Only Twitter takes the extra
    // "follow" field.
    EXPECT_EQ(request.body, twitter ? "follow=true&screen_name=zelvo%20tuner" : "screen_name=Zelvo%26Co");
  }
}

TEST_F(Following, TheSelectorFormReportsWithTheObjectAndSwallowsItsException) {
  // One status serves both halves of the test: Weibo takes 400 as a success, Twitter as a failure.
  answer(400);
  std::vector<std::string> heard;
  KOVSocialUtils* argument = nullptr;
  // Makes a callback that notes its own name and the object it was given. The name is captured by
  // value because it is a parameter of the outer lambda, which has returned by the time the
  // callback runs.
  const auto record = [&](const char* what) {
    return [&heard, &argument, what](KOVSocialUtils& s) {
      heard.push_back(what);
      argument = &s;
    };
  };
  social().followWeiboWithSelectors(account_, record("weibo success"), record("weibo failure"));
  ASSERT_TRUE(runMainLoopUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(argument, &social());

  // A selector that throws: the failure still warns and is logged.
  social().followTwitterWithSelectors(account_, record("twitter success"), [&](KOVSocialUtils& s) {
    // Noted before the throw, so the test can tell that the selector was really called.
    record("twitter failure")(s);
    throw std::runtime_error("the caller's own trouble");
  });
  // The two events are Weibo's success from the first call and Twitter's failure from this one.
  ASSERT_TRUE(runMainLoopUntil([&] { return events().size() == 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"weibo success", "twitter failure"}));
  EXPECT_EQ(events().back(), "Twitter_Follow_Failed");
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Network Error"});
}

// A store whose accounts and answers the test sets; it answers on a thread
// of its own, as the system's may.
class ScriptedStore : public plat::AccountStore {
 public:
  ScriptedStore(bool granted, std::vector<plat::Account> accounts)
      : granted_(granted), accounts_(std::move(accounts)) {}
  // The threads use this object, so destroying the store waits until each of them has answered.
  ~ScriptedStore() override {
    for (auto& t : threads_) t.join();
  }
  void requestAccessToAccountsWithType(const std::string& type, AccessCompletion completion) override {
    asked_.push_back(type);
    threads_.emplace_back([this, completion = std::move(completion)] {
      completion(granted_);
      // Set after the completion has returned, so a test that sees answered() knows that the
      // completion has run.
      answered_ = true;
    });
  }
  // Gives only the accounts of the type asked for, so a store holding all three services shows
  // whether the right type was requested.
  std::vector<plat::Account> accountsWithAccountType(const std::string& type) const override {
    std::vector<plat::Account> found;
    for (const auto& a : accounts_) {
      if (a.accountTypeIdentifier == type) found.push_back(a);
    }
    return found;
  }
  const std::vector<std::string>& asked() const { return asked_; }
  bool answered() const { return answered_; }

 private:
  const bool granted_;
  const std::vector<plat::Account> accounts_;
  std::vector<std::string> asked_;
  std::vector<std::thread> threads_;
  std::atomic<bool> answered_{false};
};

class ReadingAccounts : public SocialFixture {
 protected:
  void TearDown() override {
    // Goes first, so that a scripted store has finished its threads before the lists are emptied.
    social().setAccountStore(nullptr);
    KOVSocialUtils::setShareFacility(std::nullopt);
    social().setArTwitterAccounts({});
    social().setArWeiboAccounts({});
    social().setArPlazaAccounts({});
    SocialFixture::TearDown();
  }
};

// Runs the same steps for each service: no share facility, access granted with accounts, granted
// without any, and refused. Only the second reports. The steps build on one another, so the count
// of reports and the state of the list carry over from step to step.
TEST_F(ReadingAccounts, OnlyGrantedAccessWithAccountsReportsAndKeepsThem) {
  const plat::Account tw{"1", plat::kAccountTypeIdentifierTwitter, "t", "@t", ""};
  const plat::Account wb{"2", plat::kAccountTypeIdentifierSinaWeibo, "w", "w", ""};
  const plat::Account pz{"3", plat::kAccountTypeIdentifierPlaza, "p", "p", ""};
  // Its type belongs to none of the services. It marks a list that was left alone, and in a store
  // it stands for accounts that don't match.
  const plat::Account old{"0", "old", "o", "o", ""};
  using Read = void (KOVSocialUtils::*)(KOVSocialUtils::Block);
  using List = const std::vector<plat::Account>& (KOVSocialUtils::*)() const;
  struct Service {
    // Pointers to members let one loop body test the three pairs of reader and list.
    Read read;
    List list;
    const char* type;
    const char* word;
    plat::Account account;
  };
  const Service services[] = {
      {&KOVSocialUtils::readTwitterAccountsSuc, &KOVSocialUtils::arTwitterAccounts, plat::kAccountTypeIdentifierTwitter,
       "Twitter", tw},
      {&KOVSocialUtils::readWeiboAccountsSuc, &KOVSocialUtils::arWeiboAccounts, plat::kAccountTypeIdentifierSinaWeibo,
       "Weibo", wb},
      {&KOVSocialUtils::readPlazaAccountsSuc, &KOVSocialUtils::arPlazaAccounts, plat::kAccountTypeIdentifierPlaza,
       "Plaza", pz},
  };
  for (const Service& s : services) {
    SCOPED_TRACE(s.word);
    int reported = 0;
    const auto read = [&] { (social().*s.read)([&] { ++reported; }); };
    // All three lists get the marker, so a list that still holds it was not written to.
    social().setArTwitterAccounts({old});
    social().setArWeiboAccounts({old});
    social().setArPlazaAccounts({old});

    // No share facility (as on this system): the store is not asked and the
    // old list stays.
    auto* store = new ScriptedStore(true, {tw, wb, pz});
    social().setAccountStore(std::unique_ptr<plat::AccountStore>(store));
    read();
    EXPECT_TRUE(store->asked().empty());
    EXPECT_EQ((social().*s.list)(), std::vector<plat::Account>{old});

    KOVSocialUtils::setShareFacility(true);
    // Granted, with accounts: kept, and reported once.
    read();
    ASSERT_TRUE(runMainLoopUntil([&] { return reported == 1; }));
    EXPECT_EQ(store->asked(), std::vector<std::string>{s.type});
    EXPECT_EQ((social().*s.list)(), std::vector<plat::Account>{s.account});

    // Granted, none of the type: the list is emptied, nothing reported.
    store = new ScriptedStore(true, {old});
    social().setAccountStore(std::unique_ptr<plat::AccountStore>(store));
    read();
    // An empty result brings no report or warning, so the store's own flag is the only sign that
    // the answer has been given.
    ASSERT_TRUE(runMainLoopUntil([&] { return store->answered(); }));
    EXPECT_TRUE((social().*s.list)().empty());

    // Refused: the access warning names the service; nothing reported.
    store = new ScriptedStore(false, {tw, wb, pz});
    social().setAccountStore(std::unique_ptr<plat::AccountStore>(store));
    read();
    ASSERT_TRUE(runMainLoopUntil([&] { return !alerts().visibleAlerts().empty(); }));
    EXPECT_EQ(alerts().visibleAlerts().back()->message(),
              std::string("You need to enable us to access your ") + s.word + " account in System Settings");
    // Closed here so that the next service's wait for a visible alert can't end on this one.
    alerts().visibleAlerts().back()->cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return store->answered(); }));
    // Still the single report from the granted read with accounts; the two later reads have added
    // none.
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE((social().*s.list)().empty());
    // Back to the system's own answer, which has no facility, as the first step for the next
    // service expects.
    KOVSocialUtils::setShareFacility(std::nullopt);
  }

  // The system's store, asked anyway, grants access and holds nothing.
  KOVSocialUtils::setShareFacility(true);
  social().setAccountStore(nullptr);
  int reported = 0;
  // This form hands the social object to its callback, but follows the same rule: no accounts, no
  // report.
  social().readTwitterAccountsDelegate([&](KOVSocialUtils&) { ++reported; });
  // There is no event to wait for when nothing should happen, so the loop is given a short time in
  // which a wrong report could arrive.
  plat::RunLoop::main().runFor(0.1);
  EXPECT_EQ(reported, 0);
  EXPECT_TRUE(alerts().visibleAlerts().empty());
  EXPECT_TRUE(social().arTwitterAccounts().empty());
}

}  // namespace
