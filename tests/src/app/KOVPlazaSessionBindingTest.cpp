// The library's Plaza sessions once the program bound them to the client.
#include <gtest/gtest.h>

#include <vector>

#include "app/KOVPlazaSessionBinding.h"
#include "foundation/Exception.h"
#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "plaza/dialogs/PZProfilePictureView.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVProfilePicture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"

namespace {

// Binds the app's KOV session and picture classes to the Plaza client, then drives them through
// their public calls. SetUp gives each test a temporary home, reset client settings and a fresh
// binding. The tests then choose an app ID, a dialog maker or a local server before they create
// sessions. Makers, the shared bridge, the token cache and the user defaults belong to the whole
// process, so TearDown puts them back for whatever test runs next.
class PlazaSessionBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's token cache writes the user defaults under this home.
    plat::setHomeDirectory(home.path());
    plat::UserDefaults::resetStandardUserDefaults();
    PZSettings::resetForTesting();
    // This comes after resetForTesting(), because a reset later on could undo it. It keeps the
    // tests that set an app ID from publishing an install.
    PZSettings::setShouldAutoPublishInstall(false);
    PZDataDiskCache::resetSharedCacheForTesting();
    // Binding happens here while the fixture has set no app ID. A test that needs what the binding
    // does with an ID must set the ID and bind again, as the bridge test below does.
    bindPlazaSessions();
  }
  void TearDown() override {
    PZDataDiskCache::resetSharedCacheForTesting();
    PZUtility::resetForTesting();
    // The defaults are reset while the home still points at the temporary directory, which exists
    // until the fixture itself is destroyed after TearDown().
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory("");
    KOVPlazaSession::setMaker({});
    KOVProfilePicture::setMaker({});
    PZGraphRequestStarter::setShared(nullptr);
    PZAppBridge::setSharedInstance(nullptr);
    PZLoginDialog::setMaker(nullptr);
    PZSettings::resetForTesting();
  }
  testsupport::TempDir home;
};

TEST_F(PlazaSessionBinding, WithoutTheClientsAppIDCreationFailsWithTheReason) {
  PZSettings::setDefaultAppID(std::nullopt);
  try {
    KOVPlazaSession::create();
    // Reached only if create() returns. An exception of another type is not caught below, and
    // GoogleTest then reports it as a failure.
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.reason(), KOVPlazaSession::kNoAppIDReason);
  }
}

TEST_F(PlazaSessionBinding, WithoutTheSocialNetworkTheDialogsLoginFails) {
  // With an ID set create() succeeds, but no server or dialog maker is set here, so the login runs
  // through the real dialog and must fail on its page load.
  PZSettings::setDefaultAppID("1234567890");
  auto session = KOVPlazaSession::create();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->isOpen());
  std::vector<KOVPlazaSession::State> states;
  std::optional<plat::Error> error;
  session->openWithCompletionHandler([&](KOVPlazaSession&, KOVPlazaSession::State state, const auto& e) {
    states.push_back(state);
    error = e;
  });
  EXPECT_TRUE(states.empty()) << "the dialog is loading a page from a host that is nowhere";
  // The failure arrives through the main run loop, so the loop has to turn before the handler can
  // have run. The check above proves that nothing was reported inside the open call.
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !states.empty(); }));
  EXPECT_EQ(states, std::vector{KOVPlazaSession::State::ClosedLoginFailed});
  ASSERT_TRUE(error);
  // The failed page load gives the state ClosedLoginFailed, while the error's reason text speaks
  // of a cancelled login. Code that tells the two apart must not rely on this text alone.
  EXPECT_EQ(error->userInfo()[PZErrorLoginFailedReason].stringValue(), "invalid.plaza.sdk:UserLoginCancelled");
  EXPECT_FALSE(session->isOpen());
  session->closeAndClearTokenInformation();
  EXPECT_EQ(states.size(), 1u) << "a failed login is not closed again";
}

// A dialog whose page finishes at once with the token.
class FinishingDialog : public PZDialog {
 public:
  explicit FinishingDialog(std::weak_ptr<PZLoginDialogDelegate> delegate) : delegate_(std::move(delegate)) {}
  void show() override {
    // The delegate is called inside show(), so a login through this dialog completes before
    // openWithCompletionHandler() returns. If the delegate is already gone, the weak pointer gives
    // null and nothing is reported.
    if (auto delegate = delegate_.lock()) delegate->pzDialogLogin("TOKEN-LIKE", std::nullopt, {{"expires_in", "3600"}});
  }

 private:
  std::weak_ptr<PZLoginDialogDelegate> delegate_;
};

TEST_F(PlazaSessionBinding, ALoginThroughTheDialogOpensAndItsTokenReachesTheGraph) {
  std::string tokenSeen;  // before the server, whose handler writes it
  testsupport::PlazaServer server;
  PZUtility::setBaseDomain(server.baseDomain());
  server.handleGraph("/me", [&tokenSeen](const testsupport::GraphCall& call) {
    // A request without a token leaves an empty string, so the comparison at the end fails plainly
    // instead of at() throwing inside the server's handler.
    tokenSeen = call.query.count("access_token") ? call.query.at("access_token") : "";
    return testsupport::Reply(200, R"({"id":"7"})", "application/json");
  });
  PZSettings::setDefaultAppID("1234567890");
  PZLoginDialog::setMaker([](const std::string&, const plat::Value::Dictionary&,
                             std::weak_ptr<PZLoginDialogDelegate> delegate) -> std::shared_ptr<PZDialog> {
    return std::make_shared<FinishingDialog>(std::move(delegate));
  });
  auto session = KOVPlazaSession::create();
  std::vector<KOVPlazaSession::State> states;
  session->openWithCompletionHandler(
      [&](KOVPlazaSession&, KOVPlazaSession::State state, const auto& error) {
        EXPECT_FALSE(error);
        states.push_back(state);
      });
  // No run loop is needed before this check, because FinishingDialog hands over its token during
  // show().
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(states, std::vector{KOVPlazaSession::State::Open});

  // The next session of the app opens from the cached token, and requests
  // carry it to the server.
  auto next = KOVPlazaSession::create();
  next->openWithCompletionHandler(nullptr);
  EXPECT_TRUE(next->isOpen());
  // The test never opens this session itself. It shares only the app ID with the one that logged
  // in, so the token it sends must come from the cache.
  auto client = PZSession::create("1234567890");
  bool answered = false;
  auto connection = PZRequestConnection::create();
  // The handler notes any answer, even an error. What proves the request right is the token the
  // server saw, checked after the wait.
  connection->addRequest(std::make_shared<PZRequest>(client, std::string("me")),
                         [&](const auto&, const auto&, const auto&) { answered = true; });
  connection->start();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return answered; }));
  EXPECT_EQ(tokenSeen, "TOKEN-LIKE");

  // Closing forgets it: a new session starts logged out.
  next->closeAndClearTokenInformation();
  EXPECT_FALSE(next->isOpen());
  EXPECT_EQ(PZSession::create("1234567890")->state(), PZSessionStateCreated);
}

// A login delegate that writes down what it heard.
class Heard : public PZLoginDialogDelegate {
 public:
  void pzDialogLogin(const std::string& token, const std::optional<plat::Value::Date>&,
                     const std::map<std::string, std::string>&) override {
    calls.push_back("login " + token);
  }
  // The two ways of not logging in are kept apart, so the test below can tell a failed page load
  // from a cancelled dialog.
  void pzDialogNotLogin(bool cancelled) override { calls.push_back(cancelled ? "cancelled" : "failed"); }
  std::vector<std::string> calls;
};

TEST_F(PlazaSessionBinding, TheStandInBridgeTakesNoURLAndTheLoginIsTheRealDialog) {
  auto bridge = PZAppBridge::sharedInstance();
  ASSERT_NE(bridge, nullptr);
  bool fellBack = false;
  EXPECT_FALSE(bridge->handleOpenURL("pz123://bridge/share?bridge_args=%7B%7D", "org.plaza.app", nullptr,
                                     [&](const auto&) { fellBack = true; }));
  EXPECT_FALSE(fellBack);

  // The dialog loads its page for real: a host that is nowhere fails it,
  // and the delegate hears so once.
  auto delegate = std::make_shared<Heard>();
  auto dialog = PZLoginDialog::create("https://m.plaza.invalid/dialog/oauth", {}, delegate);
  // No maker is set in this test, so create() has to build the client's own dialog view. The cast
  // gives null for any other kind.
  ASSERT_NE(std::dynamic_pointer_cast<PZLoginDialogView>(dialog), nullptr);
  dialog->show();
  EXPECT_TRUE(delegate->calls.empty()) << "reported inside show()";
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !delegate->calls.empty(); }, 30));
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"failed"});
}

TEST_F(PlazaSessionBinding, WithAnAppIDTheRealBridgeTakesReplies) {
  PZSettings::setDefaultAppID("1234567890");
  // The fixture bound the sessions before there was an app ID. Binding again with the ID in place
  // is what puts the native bridge in the shared slot.
  bindPlazaSessions();
  auto bridge = std::dynamic_pointer_cast<PZNativeAppBridge>(PZAppBridge::sharedInstance());
  ASSERT_NE(bridge, nullptr);
  // A reply for no pending call reaches the fallback handler.
  std::shared_ptr<PZAppCall> fellBack;
  // The scheme is "pz" followed by the app ID, and the escaped bridge_args decode to
  // {"action_id":"a1"}. That id is the one the fallback call must carry, so the ID set above and
  // the one in this URL have to stay equal.
  EXPECT_TRUE(bridge->handleOpenURL(
      "pz1234567890://bridge/share?bridge_args=%7B%22action_id%22%3A%22a1%22%7D&version=20140410",
      PZUtility::vendorReverseDNSPrefix() + ".app", nullptr, [&](const auto& call) { fellBack = call; }));
  ASSERT_NE(fellBack, nullptr);
  EXPECT_EQ(fellBack->ID(), "a1");
}

TEST_F(PlazaSessionBinding, ProfilePicturesAreTheDialogsLibrarysView) {
  const plat::CGRect frame{{4, 6}, {32, 32}};
  auto view = KOVProfilePicture::make(frame);
  // make() returns a general view, so the cast is what shows that the bound maker built it.
  auto picture = std::dynamic_pointer_cast<PZProfilePictureView>(view);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->frame().size.width, 32);
}

}  // namespace
