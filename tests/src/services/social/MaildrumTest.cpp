// The mailing-list client and its login against a loopback service reached
// under the service's own host names.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "net/HostOverride.h"
#include "net/URLError.h"
#include "services/social/MKAuthViewController.h"
#include "services/social/MaildrumKit.h"
#include "support/MailingListService.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UINavigationController.h"
#include "ui/UIWindow.h"

namespace {

using servicestest::MailingListService;
using testsupport::runMainLoopUntil;

// The text after the dash, "us2", is the data centre that the client puts in front of the API
// host. Calls made with this key therefore go to the host the service answers as kDataCentreHost.
constexpr const char* kKey = "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2";

// Copies the reply text and status during the callback, because a kit is used for several calls
// and holds only its current reply. Both lists grow together, so replies[i] and statuses[i] belong
// to the same call.
struct Recorder : MaildrumKitDelegate {
  std::vector<std::string> replies;
  std::vector<int64_t> statuses;
  std::vector<plat::Error> errors;
  // Compared by address only, to show that the failure names the kit that failed; null until then.
  MaildrumKit* failedKit = nullptr;
  void mkRequestSucceeded(MaildrumKit& kit) override {
    replies.push_back(kit.responseString());
    statuses.push_back(kit.responseStatusCode());
  }
  void mkRequestFailedAndError(MaildrumKit& kit, const plat::Error& error) override {
    failedKit = &kit;
    errors.push_back(error);
  }
};

// Has only the one-argument failure.
struct ErrorOnly : MaildrumKitDelegate {
  std::vector<plat::Error> errors;
  // An error recorded here has arrived although the two-argument form is left at its base version.
  void mkRequestFailed(const plat::Error& error) override { errors.push_back(error); }
};

class MaildrumClient : public ::testing::Test {
 protected:
  // The requests cross a real loopback connection, so the clock has to run in real time before a
  // test starts one.
  void SetUp() override { plat::Clock::useRealTime(); }
  // Built anew for each test, so calls() and answered() start at zero and the tests can compare
  // them with fixed counts.
  MailingListService service_;
};

TEST_F(MaildrumClient, TheKeysDataCentreChoosesTheHostOnlyWhenItIsAPlainLabel) {
  // Read from the kit rather than written out, because the API host is a static setting that
  // setApiHost changes.
  const std::string api = MaildrumKit::apiHost();
  const struct {
    const char* key;
    std::string host;
  } cases[] = {
      {kKey, std::string("us2.").append(api)},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-US12-extra", std::string("US12.").append(api)},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25", api},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-", api},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-evil.example/x#", api},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-evil.example", api},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us 2", api},
      {"c5e8a1f04b79d2e6a3f0b8c1d47e9a25-\xC3\xBCs2", api},
  };
  for (const auto& c : cases) {
    // Each key needs a kit of its own. A kit keeps its address when a later key has no usable data
    // centre, so a shared one would carry "us2." into the rows that expect the bare host. No call
    // is made, so no delegate is needed.
    MaildrumKit kit(nullptr, c.key);
    EXPECT_EQ(kit.apiUrl(), std::string("https://").append(c.host).append("/1.3/?method=")) << c.key;
  }
  // A later key without a usable data centre keeps the address it had.
  MaildrumKit kit(nullptr, kKey);
  kit.setApiKey("c5e8a1f04b79d2e6a3f0b8c1d47e9a25-evil.example/x#");
  EXPECT_EQ(kit.apiUrl(), std::string("https://us2.").append(api).append("/1.3/?method="));
}

// Success here means that an HTTP reply came, whatever its status or content. The caller has to
// read the status and the JSON to learn whether the service did what was asked.
TEST_F(MaildrumClient, ACallPostsTheEscapedJsonAndHandsOnAnyReplyUnjudged) {
  Recorder delegate;
  MaildrumKit kit(&delegate, kKey);
  // An error object under status 200: the client must hand it on as a reply and not turn it into a
  // failure.
  service_.answer(200, "{\"error\":\"Invalid Email Address: x\",\"code\":502}");
  // The values hold what escaping has to protect: a space, a plus that form decoding would read as
  // a space, a two-byte letter, and "&=?#", which have meanings of their own in a query or form.
  const plat::Value params(plat::Value::Dictionary{
      {"id", "list 1"},
      {"email_address", "fan+tuner@example.org"},
      {"merge_vars", plat::Value::Dictionary{{"FNAME", "Zo\xC3\xAB"}, {"LNAME", "&=?#"}}},
  });
  kit.callApiMethod("listSubscribe", params);
  // Replies are delivered while the main loop turns, so the test has to run it. The ASSERT stops
  // the test before replies[0] is read from an empty list.
  ASSERT_TRUE(runMainLoopUntil([&] { return !delegate.replies.empty(); }, 30));
  EXPECT_EQ(delegate.replies[0], "{\"error\":\"Invalid Email Address: x\",\"code\":502}");
  EXPECT_EQ(delegate.statuses[0], 200);
  EXPECT_FALSE(kit.isCalling());

  const std::vector<testsupport::RecordedRequest> calls = service_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const testsupport::RecordedRequest& call = calls[0];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.query, "method=listSubscribe");
  EXPECT_EQ(call.header("Host"), std::string(MailingListService::kDataCentreHost) + ":" +
                                     std::to_string(service_.port()));
  // The escaped JSON alone: no field name, nothing left unescaped but "-_.~".
  EXPECT_EQ(call.body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
            std::string::npos);
  // The client adds the key to the caller's parameters under "apikey". The comparison is between
  // parsed values, so the order of the members in the sent text doesn't matter.
  plat::Value::Dictionary expected = params.dictionaryValue();
  expected["apikey"] = kKey;
  EXPECT_EQ(plat::parseJson(MailingListService::unescaped(call.body)), plat::Value(expected));

  // A parameter "apikey" replaces the key; a server error is still a reply.
  service_.answer(500, "<html>Internal Server Error</html>");
  kit.callApiMethod("listSubscribe", plat::Value(plat::Value::Dictionary{{"apikey", "other-us9"}}));
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate.replies.size() == 2; }, 30));
  EXPECT_EQ(delegate.statuses[1], 500);
  EXPECT_EQ(delegate.replies[1], "<html>Internal Server Error</html>");
  EXPECT_EQ(plat::parseJson(MailingListService::unescaped(service_.calls()[1].body)),
            plat::Value(plat::Value::Dictionary{{"apikey", "other-us9"}}));
  // Neither the error object under 200 nor the 500 page went to the failure callback.
  EXPECT_TRUE(delegate.errors.empty());
}

// While held, the service takes requests but doesn't answer them, so a call is surely in flight
// when the next one or the cancel comes. Released, it answers the abandoned requests too, and
// those answers must not reach the delegate.
TEST_F(MaildrumClient, ANewCallOrACancelEndsTheCallInFlightSilently) {
  Recorder delegate;
  MaildrumKit kit(&delegate, kKey);
  service_.hold();
  service_.answer(200, "first");
  kit.callApiMethod("listSubscribe", {});
  // Without this wait the second call could replace the first before it had reached the service,
  // and no answer to an ended call would be tested.
  ASSERT_TRUE(runMainLoopUntil([&] { return service_.calls().size() == 1; }, 30));
  kit.callApiMethod("listSubscribe", {});
  ASSERT_TRUE(runMainLoopUntil([&] { return service_.calls().size() == 2; }, 30));
  service_.release();
  ASSERT_TRUE(runMainLoopUntil([&] { return !delegate.replies.empty(); }, 30));
  // The delegate's one reply may come before the service has finished with the other request.
  // Waiting for both answers makes sure the ended call had its chance to report.
  ASSERT_TRUE(runMainLoopUntil([&] { return service_.answered() == 2; }, 30));

  service_.hold();
  kit.callApiMethod("listSubscribe", {});
  ASSERT_TRUE(runMainLoopUntil([&] { return service_.calls().size() == 3; }, 30));
  kit.cancel();
  EXPECT_FALSE(kit.isCalling());
  // Released only after the cancel, so this answer goes to a call that has already ended.
  service_.release();
  ASSERT_TRUE(runMainLoopUntil([&] { return service_.answered() == 3; }, 30));
  // A witness sent after both ended answers last.
  Recorder witness;
  MaildrumKit later(&witness, kKey);
  later.callApiMethod("listSubscribe", {});
  ASSERT_TRUE(runMainLoopUntil([&] { return !witness.replies.empty(); }, 30));
  // Three calls were made with this delegate: the first was replaced, the second answered, the
  // third cancelled.
  EXPECT_EQ(delegate.replies.size(), 1u) << "only the call that was not ended answered";
  EXPECT_TRUE(delegate.errors.empty());
}

TEST_F(MaildrumClient, AFailedConnectionReachesWhicheverFailureTheDelegateHas) {
  // Nothing listens on the discard port of loopback.
  plat::setHostOverride(MailingListService::kDataCentreHost, 9, "127.0.0.1");
  // Set before the kits are made, so that their key puts "us2." in front of this host. The port is
  // part of it because the override above holds for one host and port.
  MaildrumKit::setApiHost(std::string(MailingListService::kApiHost) + ":9");
  Recorder full;
  ErrorOnly errorOnly;
  MaildrumKit both(&full, kKey), one(&errorOnly, kKey);
  both.callApiMethod("listSubscribe", {});
  one.callApiMethod("listSubscribe", {});
  ASSERT_TRUE(runMainLoopUntil([&] { return !full.errors.empty() && !errorOnly.errors.empty(); }, 30));
  // The full delegate also learns which of several kits failed, which the one-argument form can't
  // tell it.
  EXPECT_EQ(full.failedKit, &both);
  EXPECT_EQ(full.errors[0].domain(), plat::kURLErrorDomain);
  EXPECT_EQ(errorOnly.errors[0].code(), full.errors[0].code());
  // The kit keeps the error after the callback, so it can still be asked for it later.
  ASSERT_TRUE(both.error());
  EXPECT_EQ(both.error()->code(), full.errors[0].code());
  EXPECT_TRUE(full.replies.empty());
  // The override is global, so it is taken back here rather than left for the tests that follow.
  plat::removeHostOverride(MailingListService::kDataCentreHost, 9);
}

// --- the login

struct LoginRecorder : MKAuthViewControllerDelegate {
  std::vector<std::string> keys;
  std::vector<plat::Error> errors;
  int dismissed = 0;
  void mkAuthUserDismissedView() override { ++dismissed; }
  void mkAuthSucceededWithApiKey(const std::string& key) override { keys.push_back(key); }
  void mkAuthFailedWithError(const plat::Error& error) override { errors.push_back(error); }
};

// Adds the login's three addresses to the service and a window to present the login in. The page
// at /oauth2/authorize is fixed, while the token and metadata replies are strings that each test
// sets. The handlers read them on the server's side, so these strings and the recorded token
// requests are shared under mutex_.
class MaildrumLogin : public MaildrumClient {
 protected:
  void SetUp() override {
    MaildrumClient::SetUp();
    window_->setRootViewController(root_);
    window_->makeKeyWindow();
    service_.server().serve("/oauth2/authorize",
                            testsupport::Body("<title>Log in</title><p>Log in to the list service</p>", "text/html"));
    // Each path is paired with the address of its reply string, not a copy, so what answerLogin
    // sets later is what the handler sends.
    for (const auto& [path, reply] : {std::pair{"/oauth2/token", &token_}, std::pair{"/oauth2/metadata", &metadata_}}) {
      // The init capture copies the pointer out of the structured binding, which lasts only for
      // this turn of the loop.
      service_.server().handle(path, [this, reply = reply](const testsupport::RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        // The pointer tells the two paths apart, as both share this handler; only token requests
        // are kept here.
        if (reply == &token_) tokenRequests_.push_back(request);
        return testsupport::Reply(200, *reply, "application/json");
      });
    }
  }
  void TearDown() override {
    if (root_->presentedViewController()) root_->dismissViewController(false);
    // Lets work that is still queued run while the window, the delegate and the service exist.
    plat::RunLoop::main().runFor(0.5);
  }
  void answerLogin(std::string token, std::string metadata) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    metadata_ = std::move(metadata);
  }
  std::vector<testsupport::RecordedRequest> tokenRequests() {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
  }
  // The delegate is set before the screen is presented, so no outcome can be missed. The id and
  // secret hold "&" and "=", which the token request must escape. The returned pointer keeps the
  // controller alive after it is dismissed, so tests can still question it.
  std::shared_ptr<MKAuthViewController> openLogin() {
    auto login = std::make_shared<MKAuthViewController>("client&1", "s=cret", kRedirect);
    login->setDelegate(&delegate_);
    root_->presentViewController(login, false);
    return login;
  }
  // The service's login page sends the browser back with a code.
  static void comeBack(MKAuthViewController& login, const std::string& query) {
    // Navigates as the page itself would, so the controller sees the redirect through its web
    // view: "?code=abc" becomes kRedirect followed by that query.
    login.webview()->navigateFromPage(plat::URLRequest(std::string(kRedirect) + query));
  }

  // The same address the controller uses when it is given none, as the cancel button test shows.
  static constexpr const char* kRedirect = "https://wait.maildrum.invalid/wait.html";
  LoginRecorder delegate_;
  std::mutex mutex_;
  std::string token_, metadata_;  // guarded by mutex_
  std::vector<testsupport::RecordedRequest> tokenRequests_;  // guarded by mutex_, with their bodies
  std::shared_ptr<plat::UIWindow> window_ = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root_ = std::make_shared<plat::UIViewController>();
};

// The whole way through: the login page loads, the redirect brings a code, the code is posted for
// a token, and the token fetches the data centre. Token "tok3n" and centre "us2" are joined by a
// dash into "tok3n-us2", the form of key that MaildrumKit takes its host from.
TEST_F(MaildrumLogin, TheCodeBecomesATokenAndTheTokensDataCentreTheKey) {
  answerLogin("{\"access_token\":\"tok3n\",\"expires_in\":0,\"scope\":null}",
              "{\"dc\":\"us2\",\"login_url\":\"https://login.maildrum.invalid\"}");
  auto login = openLogin();
  EXPECT_EQ(login->navigationItem().title(), MKAuthViewController::kTitle);
  ASSERT_TRUE(runMainLoopUntil([&] { return login->webview()->page().title == "Log in"; }, 30));
  ASSERT_EQ(service_.server().requests("/oauth2/authorize").size(), 1u);
  EXPECT_EQ(service_.server().requests("/oauth2/authorize")[0].query,
            std::string("response_type=code&client_id=client&1&redirect_uri=") + kRedirect);

  comeBack(*login, "?code=abc&state=x");
  EXPECT_EQ(login->webview()->page().title, "Log in") << "the redirect is not followed";
  ASSERT_TRUE(runMainLoopUntil([&] { return !delegate_.keys.empty() || !delegate_.errors.empty(); }, 30));
  // The wait above also ends on an error, so a failed login shows up here at once instead of after
  // the full wait.
  ASSERT_EQ(delegate_.keys, std::vector<std::string>{"tok3n-us2"});
  const std::vector<testsupport::RecordedRequest> token = tokenRequests();
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].method, "POST");
  // Left unescaped, the "&" in "client&1" would end the client_id field early; it is sent as %26,
  // and the "=" of the secret as %3D.
  EXPECT_EQ(token[0].body,
            "grant_type=authorization_code&client_id=client%261&client_secret=s%3Dcret&code=abc"
            "&redirect_uri=https%3A%2F%2Fwait.maildrum.invalid%2Fwait.html");
  const std::vector<testsupport::RecordedRequest> metadata = service_.server().requests("/oauth2/metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].method, "GET");
  // The token just received authorises the metadata request, so the two can't run side by side.
  EXPECT_EQ(metadata[0].header("Authorization"), "Bearer tok3n");
  // After a success the controller dismisses itself; that may take some turns of the loop, hence
  // the wait.
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 30));
  EXPECT_TRUE(delegate_.errors.empty());
}

// In the first three rows no token can be read, so the metadata must not be asked for. In the last
// three the token is good but "dc" is missing or no plain label, which would make a key with an
// unusable host.
TEST_F(MaildrumLogin, AReplyWithoutATokenOrAPlainDataCentreEndsTheLoginAsAFailure) {
  const struct {
    const char* what;
    const char* token;
    const char* metadata;
    int64_t code;
    size_t metadataRequests;
  } cases[] = {
      {"no token", "{\"error\":\"invalid_grant\"}", "{\"dc\":\"us2\"}", MKAuthViewController::kNoAccessToken, 0},
      {"token not text", "{\"access_token\":7}", "{\"dc\":\"us2\"}", MKAuthViewController::kNoAccessToken, 0},
      {"not JSON", "<html>", "{\"dc\":\"us2\"}", MKAuthViewController::kNoAccessToken, 0},
      {"dotted data centre", "{\"access_token\":\"t\"}", "{\"dc\":\"a.b\"}", MKAuthViewController::kNoDataCentre, 1},
      {"host and path", "{\"access_token\":\"t\"}", "{\"dc\":\"evil.example/x#\"}",
       MKAuthViewController::kNoDataCentre, 1},
      {"no data centre", "{\"access_token\":\"t\"}", "{}", MKAuthViewController::kNoDataCentre, 1},
  };
  // The service counts requests over all rows, so the expected number is a running total: 0, 0, 0,
  // 1, 2, 3.
  size_t metadataSoFar = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each row; otherwise the wait below would end at once on the error of the row
    // before.
    delegate_ = {};
    answerLogin(c.token, c.metadata);
    auto login = openLogin();
    comeBack(*login, "?state=x&code=abc");
    ASSERT_TRUE(runMainLoopUntil([&] { return !delegate_.errors.empty(); }, 30));
    EXPECT_EQ(delegate_.errors[0].domain(), MKAuthViewController::kErrorDomain);
    EXPECT_EQ(delegate_.errors[0].code(), c.code);
    EXPECT_TRUE(delegate_.keys.empty());
    EXPECT_EQ(login->connection(), nullptr) << "nothing more is asked";
    metadataSoFar += c.metadataRequests;
    EXPECT_EQ(service_.server().requests("/oauth2/metadata").size(), metadataSoFar);
    EXPECT_EQ(root_->presentedViewController(), login.get()) << "the page stays for the cancel button";
    // A failure leaves the screen up, so it is removed here before the next row presents its own
    // on the same root.
    root_->dismissViewController(false);
  }
}

// The login is the root of a navigation controller here, so its cancel button has to take the
// whole presented stack away, not just pop one page.
TEST_F(MaildrumLogin, TheCancelButtonOfANavigationRootEndsTheLogin) {
  auto nav = std::make_shared<plat::UINavigationController>();
  auto login = std::make_shared<MKAuthViewController>("client", "secret");
  EXPECT_EQ(login->redirectUrl(), "https://wait.maildrum.invalid/wait.html");
  login->setDelegate(&delegate_);
  nav->pushViewController(login, false);
  root_->presentViewController(nav, false);
  ASSERT_TRUE(login->navigationItem().leftBarButtonItem());
  EXPECT_EQ(login->navigationItem().leftBarButtonItem()->title(), "Cancel");
  login->navigationItem().leftBarButtonItem()->trigger();
  // The delegate hears within trigger() itself; the screen's removal is waited for separately.
  EXPECT_EQ(delegate_.dismissed, 1);
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 30));
  EXPECT_TRUE(delegate_.keys.empty());
  EXPECT_TRUE(delegate_.errors.empty());
}

// The reader is static, so no service or window is needed. The query is split before it is
// decoded: "a%2Bb%26c" gives "a+b&c", where decoding first would cut it at the "&". The name must
// match whole, so "xcode" is passed over. A fragment is no part of the query, an empty code counts
// as none, and a malformed escape such as "%zz" stays as it is.
TEST(MaildrumLoginReaders, TheCodeIsTheQuerysCodeParameter) {
  const struct {
    const char* url;
    std::optional<std::string> code;
  } cases[] = {
      {"https://w.invalid/wait.html?code=abc&state=x", "abc"},
      {"https://w.invalid/wait.html?state=x&code=abc", "abc"},
      {"https://w.invalid/wait.html?xcode=1&code=2", "2"},
      {"https://w.invalid/wait.html?code=a%2Bb%26c&state=x", "a+b&c"},
      {"https://w.invalid/wait.html?code=abc#state=x", "abc"},
      {"https://w.invalid/wait.html?error=access_denied", std::nullopt},
      {"https://w.invalid/wait.html?code=", std::nullopt},
      {"https://w.invalid/wait.html#code=abc", std::nullopt},
      {"https://w.invalid/wait.html?code=%zz", "%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(MKAuthViewController::authCodeOfRedirect(c.url), c.code) << c.url;
}

}  // namespace
