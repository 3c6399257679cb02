// The follow screen on the virtual clock and the subscribe alert, against
// a loopback mailing-list service reached under the service's host names.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "net/HostOverride.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
#include "services/social/KOVFollow.h"
#include "services/social/KOVFollowViewController.h"
#include "services/social/SubscribeAlertView.h"
#include "services/ui/BABlockAlertView.h"
#include "support/MailingListService.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/LogCapture.h"
#include "ui/Alert.h"
#include "ui/AlertView.h"
#include "ui/Keyboard.h"
#include "ui/UIButton.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using servicestest::MailingListService;

// The reply comes over a real socket while the virtual clock stands: the
// main loop turns without moving it, bounded in real time only against a
// run gone wrong.
bool untilReplied(const std::function<bool()>& done) {
  // The bound reads steady_clock because the virtual clock stands still in this loop and a bound
  // taken from it would never be reached.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    // The zero timeout keeps the main loop from sleeping. When the turn reports nothing done, the
    // thread yields so that the threads carrying the reply can get on.
    if (!plat::RunLoop::main().runOnce(0)) std::this_thread::yield();
  }
  return true;
}

// Holds the global state the screen depends on: clock, analytics clients, URL opener and key
// window. The backend closure captures this fixture and the analytics clients point into it, so
// TearDown must detach both before the members go.
class FollowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    // One recorder serves as both clients, so its log mixes their calls; events() picks out one
    // client's share.
    KOVAnalyticsClients::install(&analytics_, &analytics_);
    // The first function lets every address count as openable; the second keeps the address
    // instead of opening it and reports success.
    plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                          [this](const std::string& url) {
                                            opened_.push_back(url);
                                            return true;
                                          }});
    window_->makeKeyWindow();
  }
  void TearDown() override {
    // The focused field is global, so a field left with the focus would receive the next test's
    // typing.
    if (plat::UITextField* focused = plat::UITextField::focused()) focused->resignFirstResponder();
    // Five virtual seconds outlast the three for which a result is shown. This runs while the
    // recorder is still installed and the clock still virtual, so late work meets the state it
    // began in.
    run(5);  // lets every HUD task end
    plat::URLOpener::shared().setBackend({});
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::Clock::useRealTime();
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  // The follow screen, shown and settled, with the field focused.
  KOVFollowViewController& open() {
    // The zoom takes 0.6 s and the move up for the keyboard another 0.3 s, so one second leaves
    // both finished.
    KOVFollow::current().showFollowViewIn(*window_);
    run(1);
    return *KOVFollow::current().vc();
  }
  // Names come back in the order they were logged, since the last clear() of the recorder. Calls
  // to the other client and calls other than logEvent: are dropped.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& call : analytics_.calls()) {
      if (call.client == "Zephra" && call.call == "logEvent:") names.push_back(call.name);
    }
    return names;
  }
  // The HUD's task has seen the clock pass its end and handed the HUD back
  // to the main thread, which hides it.
  static bool untilHUDGone(const KOVFollowViewController& screen) {
    run(0.1);  // 3 s since the result came
    // The task ends in real time, not on the virtual clock, so this waits with the clock standing.
    // Only then is there hiding to run.
    if (!untilReplied([&] { return !screen.HUD()->taskInProgress(); })) return false;
    // Lets the main thread carry out the hiding; afterwards the screen must have let go of the
    // HUD.
    run(1);
    return screen.HUD() == nullptr;
  }

  // Members are destroyed in reverse order, so the window goes first and the service, the opened
  // addresses and the recorder outlast it.
  KOVRecordingAnalytics analytics_;
  std::vector<std::string> opened_;
  MailingListService service_;
  std::shared_ptr<plat::UIWindow> window_ = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

TEST_F(FollowScreen, ZoomsInWithABounceThenMovesUpForTheKeyboardWhileTheAddressIsEdited) {
  // Shown directly, not through open(), whose one second would run past the whole zoom.
  KOVFollow::current().showFollowViewIn(*window_);
  const std::shared_ptr<plat::UIView> view = KOVFollow::current().followView();
  ASSERT_EQ(view->superview(), window_.get());
  // Half of the 320 by 480 window each way.
  EXPECT_EQ(view->center(), (plat::CGPoint{160, 240}));
  // Times count from the start of the zoom, so each pass runs only the difference: 0.2 s, then 0.4
  // - 0.2, then 0.6 - 0.4. The scale overshoots to 1.1, falls back to 0.9 and settles at 1.
  const struct {
    double at;
    double scale;
  } steps[] = {{0.2, 1.1}, {0.4, 0.9}, {0.6, 1.0}};
  double now = 0;
  for (const auto& step : steps) {
    run(step.at - now);
    now = step.at;
    EXPECT_NEAR(view->presentationTransform().a, step.scale, 1e-9) << step.at;
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 1.0);
  }
  KOVFollowViewController& screen = *KOVFollow::current().vc();
  EXPECT_TRUE(screen.email()->isFirstResponder()) << "the field has the focus as the last step starts";
  // The move began with the focus at 0.6 s, so at 0.9 s the view has reached its editing height.
  run(0.3);
  EXPECT_EQ(view->presentationCenter(), (plat::CGPoint{160, KOVFollowViewController::kEditingY}));
  // A tap outside the field gives up the focus, and the view takes the same 0.3 s to come back
  // down.
  screen.viewTapped();
  EXPECT_FALSE(screen.email()->isFirstResponder());
  run(0.3);
  EXPECT_EQ(view->presentationCenter(), (plat::CGPoint{160, KOVFollowViewController::kRestY}));

  // The links open through the URL opener, each with its event.
  screen.btnTwitter()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  screen.btnPlaza()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(opened_, (std::vector<std::string>{KOVFollowViewController::kTwitterPage,
                                               KOVFollowViewController::kPlazaPage}));
  EXPECT_EQ(events(), (std::vector<std::string>{"TwitterPage_Jump", "PlazaPage_Jump"}));
}

TEST_F(FollowScreen, AnEmptyFieldSendsNothingAndKeepsTheKeyboard) {
  KOVFollowViewController& screen = open();
  ASSERT_TRUE(screen.email()->isFirstResponder());
  // Return and the send button are two ways into the same sending, so both are tried on the empty
  // field.
  plat::Keyboard::pressReturn();
  screen.sendButton()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_TRUE(screen.email()->isFirstResponder());
  EXPECT_EQ(screen.HUD(), nullptr);
  // No client at all has been made, which is stronger than a client that is not calling.
  EXPECT_EQ(screen.maildrumKit(), nullptr);
  EXPECT_TRUE(events().empty());
}

TEST_F(FollowScreen, EachOutcomeShowsInTheHUDForAtLeastThreeSeconds) {
  // A reply counts as done here only if it is the success object: "true" with status 500 is a
  // failure on this screen, while the subscribe alert below takes the same reply as success. The
  // typed address is cleared only after success, so the user can correct or resend it otherwise.
  const struct {
    const char* what;
    int status;
    const char* reply;  // null: no connection
    const char* label;
    const char* event;
    bool emptied;
  } cases[] = {
      {"subscribed", 200, "{\"complete\":true}", KOVFollowViewController::kDone, "Subscribe_Done", true},
      {"the service's error object", 200, "{\"error\":\"Invalid Email Address\",\"code\":502}",
       KOVFollowViewController::kServiceError, "Subscribe_Failed", false},
      {"a server error", 500, "true", KOVFollowViewController::kServiceError, "Subscribe_Failed", false},
      {"no connection", 0, nullptr, KOVFollowViewController::kNetworkError, "Subscribe_NetworkError", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is emptied for each case, so the events compared below are this case's alone.
    analytics_.clear();
    if (c.reply) {
      service_.answer(c.status, c.reply);
    } else {
      // Nothing listens on the discard port of loopback.
      plat::setHostOverride(MailingListService::kDataCentreHost, 9, "127.0.0.1");
      MaildrumKit::setApiHost(std::string(MailingListService::kApiHost) + ":9");
    }
    KOVFollowViewController& screen = open();
    plat::Keyboard::type("fan@example.org");
    EXPECT_TRUE(plat::Keyboard::pressReturn());
    EXPECT_FALSE(screen.email()->isFirstResponder());
    // The HUD is up as soon as return is handled. The main loop has not turned since, so the label
    // still has to be the sending one.
    ASSERT_NE(screen.HUD(), nullptr);
    EXPECT_EQ(screen.HUD()->labelText(), KOVFollowViewController::kSending);
    EXPECT_EQ(MaildrumKit::timeout(), 15u);

    // The virtual clock does not move during this wait, so the time taken next is exactly when the
    // result was shown, however slow the socket was.
    ASSERT_TRUE(untilReplied([&] { return !screen.maildrumKit()->isCalling(); }));
    const double shown = plat::hostTimeSeconds();
    EXPECT_EQ(screen.HUD()->labelText(), c.label);
    EXPECT_EQ(screen.HUD()->mode(), HDProgressHUD::kModeCustomView);
    EXPECT_EQ(events(), (std::vector<std::string>{"Subscribe_Send", c.event}));
    EXPECT_EQ(screen.email()->text(), c.emptied ? "" : "fan@example.org");
    // Just short of three seconds the HUD must still be fully opaque with its task running; this
    // is the check that it does not leave early.
    run(2.9);
    ASSERT_NE(screen.HUD(), nullptr);
    EXPECT_DOUBLE_EQ(screen.HUD()->alpha(), 1.0);
    EXPECT_TRUE(screen.HUD()->taskInProgress());
    ASSERT_TRUE(untilHUDGone(screen));
    EXPECT_GE(plat::hostTimeSeconds() - shown, KOVFollowViewController::kResultSeconds);
    // Undoes the dead port, so that later cases and tests reach the loopback service again at the
    // port it really has.
    if (!c.reply) {
      plat::removeHostOverride(MailingListService::kDataCentreHost, 9);
      MaildrumKit::setApiHost(std::string(MailingListService::kApiHost) + ":" + std::to_string(service_.port()));
    }
  }

  // What each address went out as.
  const std::vector<testsupport::RecordedRequest> calls = service_.calls();
  // Four cases ran, but the one without a connection never reached the service.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].query, "method=listSubscribe");
  // The parameters do not carry the key, so it is added here. Comparing parsed JSON, not text,
  // leaves the order of the members out of it.
  plat::Value::Dictionary expected = KOVFollowViewController::subscribeParams("fan@example.org").dictionaryValue();
  expected["apikey"] = KOVFollowViewController::kApiKey;
  EXPECT_EQ(plat::parseJson(MailingListService::unescaped(calls[0].body)), plat::Value(expected));
  // Empty names are still sent as empty strings, and the flag goes out as the string "true", not
  // as a JSON boolean.
  EXPECT_EQ(expected["merge_vars"], plat::Value(plat::Value::Dictionary{{"FNAME", ""}, {"LNAME", ""}}));
  EXPECT_EQ(expected["update_existing"], plat::Value("true"));
}

TEST_F(FollowScreen, AClosedScreenGetsNoReply) {
  // Held before anything is sent, so the reply cannot slip out before the screen is closed.
  service_.hold();
  service_.answer(200, "{\"complete\":true}");
  KOVFollowViewController& screen = open();
  plat::Keyboard::type("fan@example.org");
  plat::Keyboard::pressReturn();
  // Waits until the request has arrived, so that the screen is closed with a call truly under way.
  ASSERT_TRUE(untilReplied([&] { return service_.calls().size() == 1; }));
  screen.btnClose()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  run(0.2);
  EXPECT_EQ(KOVFollow::current().followView()->superview(), nullptr);
  // Closing ends the call at once, before the service has let its reply go.
  EXPECT_FALSE(screen.maildrumKit()->isCalling());
  service_.release();
  // This tells only that the service has answered, not that the client's side has had time to deal
  // with it; the second call below settles that.
  ASSERT_TRUE(untilReplied([&] { return service_.answered() == 1; }));
  // A call sent after the held one was answered comes back after it.
  struct Witness : MaildrumKitDelegate {
    bool replied = false;
    void mkRequestSucceeded(MaildrumKit&) override { replied = true; }
  } witness;
  MaildrumKit later(&witness, KOVFollowViewController::kApiKey);
  later.callApiMethod("listSubscribe", {});
  ASSERT_TRUE(untilReplied([&] { return witness.replied; }));
  // A delivered reply would have added Subscribe_Done, changed the label and emptied the field, so
  // all three are checked. Only 0.2 virtual seconds have passed, so the HUD is still there to ask.
  EXPECT_EQ(events(), std::vector<std::string>{"Subscribe_Send"});
  ASSERT_NE(screen.HUD(), nullptr);
  EXPECT_EQ(screen.HUD()->labelText(), KOVFollowViewController::kSending);
  EXPECT_EQ(screen.email()->text(), "fan@example.org");
}

TEST_F(FollowScreen, ReferencePictureOfTheScreenMidZoom) {
  KOVFollow::current().showFollowViewIn(*window_);
  // Halfway through the first step of the zoom, which ends at 0.2 s.
  run(0.1);
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 1), "follow-zoom.png");
}

TEST_F(FollowScreen, ReferencePictureOfTheScreenWithItsHUD) {
  service_.answer(200, "{\"complete\":true}");
  KOVFollowViewController& screen = open();
  plat::Keyboard::type("fan@example.org");
  plat::Keyboard::pressReturn();
  ASSERT_TRUE(untilReplied([&] { return !screen.maildrumKit()->isCalling(); }));
  run(1);  // the keyboard has gone and the screen is back at rest
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 1), "follow-done-hud.png");
}

// --- the subscribe alert

class SubscribeAlert : public ::testing::Test {
 protected:
  // These tests wait on the real clock, so it is set here and not left to whatever ran before.
  void SetUp() override { plat::Clock::useRealTime(); }
  // Visible alerts are shared between tests. Each cancel takes the last one away, and the list is
  // read anew every time round.
  void TearDown() override {
    while (!alerts().visibleAlerts().empty()) alerts().visibleAlerts().back()->cancel();
  }
  static plat::AlertPresenter& alerts() { return plat::AlertPresenter::current(); }
  MailingListService service_;
};

TEST_F(SubscribeAlert, OnlyTheReplyTrueIsSuccessAndAnythingElseSaysSo) {
  // The status plays no part: "true" with status 500 succeeds, and an error object with status 200
  // fails.
  const struct {
    const char* what;
    int status;
    const char* reply;  // null: no connection
    bool failed;
  } cases[] = {
      {"true", 200, "true", false},
      {"false", 200, "false", true},
      {"error object", 200, "{\"error\":\"List_DoesNotExist\",\"code\":200}", true},
      {"true with a server error", 500, "true", false},
      {"no connection", 0, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) {
      service_.answer(c.status, c.reply);
    } else {
      plat::setHostOverride(MailingListService::kDataCentreHost, 9, "127.0.0.1");
      MaildrumKit::setApiHost(std::string(MailingListService::kApiHost) + ":9");
    }
    // The object stays in scope for the whole pass, because its client goes on with the call after
    // the alert itself has closed.
    SubscribeAlertView alert("Newsletter", "News about Zelvo", "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2", "L9",
                             "Cancel", "Subscribe", true);
    alert.show();
    ASSERT_EQ(alerts().visibleAlerts().size(), 1u);
    // Refers to the alert on screen and is not used again once the button press has closed it.
    plat::Alert& shown = *alerts().visibleAlerts().back();
    EXPECT_EQ(shown.inputStyle(), plat::Alert::InputStyle::PlainText);
    EXPECT_EQ(shown.textFieldPlaceholder(0), SubscribeAlertView::kPlaceholder);
    shown.setTextFieldText(0, "fan@example.org");
    ASSERT_TRUE(alerts().pressButton(SubscribeAlertView::kSubscribeButton));
    EXPECT_TRUE(alerts().visibleAlerts().empty()) << "the alert closes; its client goes on";
    ASSERT_TRUE(alert.maildrumKit().isCalling());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !alert.maildrumKit().isCalling(); }, 60));
    // Success is silent; a failure brings up a second alert of its own, which has to be closed or
    // the next pass would count two.
    if (c.failed) {
      ASSERT_EQ(alerts().visibleAlerts().size(), 1u);
      EXPECT_EQ(alerts().visibleAlerts().back()->title(), "Subscription Failed");
      EXPECT_EQ(alerts().visibleAlerts().back()->message(),
                "We couldn't subscribe you to the list.  Please check your email address and try again.");
      EXPECT_EQ(alerts().visibleAlerts().back()->buttonTitles(), std::vector<std::string>{"OK"});
      alerts().pressButton(0);
    } else {
      EXPECT_TRUE(alerts().visibleAlerts().empty());
    }
    if (!c.reply) {
      plat::removeHostOverride(MailingListService::kDataCentreHost, 9);
      MaildrumKit::setApiHost(std::string(MailingListService::kApiHost) + ":" + std::to_string(service_.port()));
    }
  }
  const std::vector<testsupport::RecordedRequest> calls = service_.calls();
  // Five cases less the one without a connection.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(plat::parseJson(MailingListService::unescaped(calls[0].body)),
            plat::Value(plat::Value::Dictionary{{"apikey", "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2"},
                                                {"id", "L9"},
                                                {"email_address", "fan@example.org"},
                                                {"double_optin", "true"}}));

  // Cancel sends nothing.
  SubscribeAlertView alert("Newsletter", "", "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2", "L9", "Cancel", "Subscribe");
  alert.show();
  // Button 0 is Cancel, and pressing it must leave the client idle.
  alerts().pressButton(0);
  EXPECT_FALSE(alert.maildrumKit().isCalling());
  EXPECT_EQ(SubscribeAlertView::subscribeParams("L9", "a@b.cd", false)["double_optin"], plat::Value("false"));
}

TEST_F(SubscribeAlert, ReferencePictureOfTheAlertWithItsPlaceholder) {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->setBackgroundColor(plat::Color::rgb255(235, 240, 250));
  plat::WindowAlertPresenter drawn(*window);
  // Routes alerts into this window so that they are part of the rendered screen. The presenter is
  // a local, so it has to be taken out again before the test returns.
  plat::AlertPresenter::install(&drawn);
  testsupport::LogCapture quiet;
  SubscribeAlertView alert("Newsletter", "News about Zelvo, now and then.", "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2",
                           "L9", "Cancel", "Subscribe");
  alert.show();
  const plat::Image picture = plat::renderScreen(*window, 1.0);
  // Cancelled while the drawing presenter is still installed, and only after the picture has been
  // taken.
  alert.alertView().alert().cancel();
  plat::AlertPresenter::install(nullptr);
  EXPECT_REFERENCE_PICTURE(picture, "subscribe-alert.png");
}

}  // namespace
