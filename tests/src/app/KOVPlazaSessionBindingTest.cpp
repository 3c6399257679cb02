// The library's Plaza sessions once the program bound them to the client.
#include <gtest/gtest.h>

#include <vector>

#include "app/KOVPlazaSessionBinding.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "services/social/KOVPlazaSession.h"

namespace {

class PlazaSessionBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    PZSettings::resetForTesting();
    bindPlazaSessions();
  }
  void TearDown() override {
    KOVPlazaSession::setMaker({});
    PZGraphRequestStarter::setShared(nullptr);
    PZAppBridge::setSharedInstance(nullptr);
    PZLoginDialog::setMaker(nullptr);
    PZSettings::resetForTesting();
  }
};

TEST_F(PlazaSessionBinding, WithoutTheClientsAppIDCreationFailsWithTheReason) {
  PZSettings::setDefaultAppID(std::nullopt);
  try {
    KOVPlazaSession::create();
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.reason(), KOVPlazaSession::kNoAppIDReason);
  }
}

TEST_F(PlazaSessionBinding, ASessionOfTheClientsAppIDFailsToLogInAndCloses) {
  PZSettings::setDefaultAppID("1234567890");
  auto session = KOVPlazaSession::create();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->isOpen());
  std::vector<KOVPlazaSession::State> states;
  session->openWithCompletionHandler(
      [&](KOVPlazaSession&, KOVPlazaSession::State state, const auto&) { states.push_back(state); });
  EXPECT_FALSE(session->isOpen());
  session->closeAndClearTokenInformation();
  EXPECT_EQ(states, (std::vector{KOVPlazaSession::State::ClosedLoginFailed, KOVPlazaSession::State::Closed}));
}

// A login delegate that writes down what it heard.
class Heard : public PZLoginDialogDelegate {
 public:
  void pzDialogLogin(const std::string& token, const std::optional<plat::Value::Date>&,
                     const std::map<std::string, std::string>&) override {
    calls.push_back("login " + token);
  }
  void pzDialogNotLogin(bool cancelled) override { calls.push_back(cancelled ? "cancelled" : "failed"); }
  std::vector<std::string> calls;
};

TEST_F(PlazaSessionBinding, StandInsTakeNoURLAndTheLoginPageFailsOnTheNextTurn) {
  auto bridge = PZAppBridge::sharedInstance();
  ASSERT_NE(bridge, nullptr);
  bool fellBack = false;
  EXPECT_FALSE(bridge->handleOpenURL("pz123://bridge/share?bridge_args=%7B%7D", "org.plaza.app", nullptr,
                                     [&](const auto&) { fellBack = true; }));
  EXPECT_FALSE(fellBack);

  auto delegate = std::make_shared<Heard>();
  auto dialog = PZLoginDialog::create("https://m.plaza.invalid/dialog/oauth", {}, delegate);
  ASSERT_NE(dialog, nullptr);
  dialog->show();
  EXPECT_TRUE(delegate->calls.empty()) << "reported inside show()";
  plat::RunLoop::main().runOnce(0);
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"failed"});

  // A delegate gone before the turn hears nothing, and nothing breaks.
  auto gone = std::make_shared<Heard>();
  PZLoginDialog::create("https://m.plaza.invalid/dialog/oauth", {}, gone)->show();
  gone.reset();
  plat::RunLoop::main().runOnce(0);
}

TEST_F(PlazaSessionBinding, WithAnAppIDTheRealBridgeTakesReplies) {
  PZSettings::setDefaultAppID("1234567890");
  bindPlazaSessions();
  auto bridge = std::dynamic_pointer_cast<PZNativeAppBridge>(PZAppBridge::sharedInstance());
  ASSERT_NE(bridge, nullptr);
  // A reply for no pending call reaches the fallback handler.
  std::shared_ptr<PZAppCall> fellBack;
  EXPECT_TRUE(bridge->handleOpenURL(
      "pz1234567890://bridge/share?bridge_args=%7B%22action_id%22%3A%22a1%22%7D&version=20140410",
      PZUtility::vendorReverseDNSPrefix() + ".app", nullptr, [&](const auto& call) { fellBack = call; }));
  ASSERT_NE(fellBack, nullptr);
  EXPECT_EQ(fellBack->ID(), "a1");
}

}  // namespace
