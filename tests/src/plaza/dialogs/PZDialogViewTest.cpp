// The web dialog view: its URL, the redirect watch and what each outcome
// tells the delegate, the invisible dialog, the layout and the drawing; the
// login dialog's answers to its login delegate.
#include "plaza/dialogs/PZDialogView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "foundation/URLOpener.h"
#include "net/URLError.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSettings.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Keyboard.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::Value;
using testsupport::runMainLoopUntil;

// What the delegate heard, in order.
class DialogDelegateRecorder : public PZDialogDelegate {
 public:
  void dialogDidComplete(PZDialogView&) override { calls.push_back("did complete"); }
  void dialogCompleteWithUrl(const std::string& url) override { calls.push_back("complete with " + url); }
  void dialogDidNotCompleteWithUrl(const std::optional<std::string>& url) override {
    // "(none)" keeps an absent URL, as from the close button, apart from an empty one.
    calls.push_back("not complete with " + url.value_or("(none)"));
  }
  void dialogDidNotComplete(PZDialogView&) override { calls.push_back("did not complete"); }
  void dialogDidFailWithError(PZDialogView&, const plat::Error& error) override {
    std::string text = "fail " + error.domain() + " " + std::to_string(error.code());
    // The message is added only when it is text: a redirect with error_msg reads "fail
    // plazaErrDomain 4201 User canceled", a timeout just "fail NSURLErrorDomain -1001".
    const Value message = error.userInfo()["error_msg"];
    if (message.isString()) text += " " + message.stringValue();
    calls.push_back(text);
  }
  bool dialogShouldOpenURLInExternalBrowser(PZDialogView&, const std::string& url) override {
    // Recorded before the answer, so a refused link shows in the calls as well.
    calls.push_back("may open " + url);
    return allowOpen;
  }
  std::vector<std::string> calls;
  bool allowOpen = true;
};

// Keeps the token and the cancelled flag; the expiry date and the other parameters are not
// recorded.
class LoginRecorder : public PZLoginDialogDelegate {
 public:
  void pzDialogLogin(const std::string& token, const std::optional<Value::Date>&,
                     const std::map<std::string, std::string>&) override {
    calls.push_back("login " + token);
  }
  void pzDialogNotLogin(bool cancelled) override { calls.push_back(cancelled ? "cancelled" : "failed"); }
  std::vector<std::string> calls;
};

// Asks the dialog the question a web view asks before it loads a page. Nothing is loaded: false
// means the dialog keeps the URL from the web view, true that the web view may go on.
bool navigate(PZDialogView& dialog, const std::string& url, plat::WebViewNavigationType type) {
  return dialog.shouldStartLoadWithRequest(dialog.webView(), plat::URLRequest(url), type);
}

class DialogView : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    server.serveDialogs();
    // The first function answers true for every URL and the second notes the URL in opened, so a
    // followed link ends in that list and not in a browser.
    plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                          [this](const std::string& url) {
                                            opened.push_back(url);
                                            return true;
                                          }});
  }
  void TearDown() override {
    // The back end holds a function that captures this fixture, so it must be replaced before the
    // fixture is destroyed.
    plat::URLOpener::shared().setBackend({});
    // The restricted treatment, the idiom, the screen and the application are shared by the
    // process. They are put back here as well, because a test that stops at a failed ASSERT skips
    // its own restoring lines.
    PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    plat::UIApplication::sharedApplication().reset();
    PlazaLoadFixture::TearDown();
  }
  // The caller receives the owning reference, so a dialog that is off screen and has ended dies
  // when the caller resets it.
  std::shared_ptr<PZDialogView> makeDialog(const std::string& url, bool invisible = false) {
    return PZDialogView::create(url, Value::Dictionary{{"redirect_uri", Value("pzconnect://success")}}, invisible,
                                nullptr, recorder);
  }

  std::shared_ptr<DialogDelegateRecorder> recorder = std::make_shared<DialogDelegateRecorder>();
  std::vector<std::string> opened;
};

TEST(DialogURL, KeysAsTheyStandValuesEncodedInTheDictionarysOrder) {
  const Value::Dictionary two{{"display", Value("touch")}, {"redirect_uri", Value("pzconnect://success")}};
  const Value::Dictionary odd{{"a key", Value("x &=y")}, {"n", Value(int64_t{7})}};
  EXPECT_EQ(PZDialogView::generateURL("https://m.plaza.invalid/dialog/feed", &two),
            "https://m.plaza.invalid/dialog/feed?display=touch&redirect_uri=pzconnect%3A%2F%2Fsuccess");
  // The key keeps its space, while in the value the space becomes %20, & becomes %26 and = becomes
  // %3D. The number is written as decimal text.
  EXPECT_EQ(PZDialogView::generateURL("B", &odd), "B?a key=x%20%26%3Dy&n=7");
  // Without a dictionary not even the question mark is added.
  EXPECT_EQ(PZDialogView::generateURL("B", nullptr), "B");
}

TEST(DialogURL, ReadsAParameterOnlyWhereItsFirstOccurrenceStandsAlone) {
  struct Case {
    std::string url, needle;
    std::optional<std::string> value;
  };
  // A match counts at the very start of the text or after a separator, and its value runs to the
  // next & and is percent-decoded. In the xaccess_token row the first match follows an x, so the
  // search gives up and does not go on to the good one. A parameter with nothing after it gives an
  // empty string, an absent one gives no value.
  for (const Case& c : std::vector<Case>{
           {"pzconnect://success#access_token=abc&expires_in=0", "access_token=", "abc"},
           {"pzconnect://success#access_token=abc&expires_in=0", "expires_in=", "0"},
           {"pzconnect://cancel?error_code=4201&error_msg=User%20canceled", "error_msg=", "User canceled"},
           {"pzconnect://success?xaccess_token=a&access_token=b", "access_token=", std::nullopt},
           {"access_token=first", "access_token=", "first"},
           {"pzconnect://success#access_token=", "access_token=", ""},
           {"pzconnect://success", "access_token=", std::nullopt},
       }) {
    SCOPED_TRACE(c.url + " " + c.needle);
    EXPECT_EQ(PZDialogView::getStringFromUrl(c.url, c.needle), c.value);
  }
  EXPECT_TRUE(PZDialogView::testBoolUrlParam("pzconnect://success?x=1", "x="));
  // The value decides, not the mere presence of the parameter.
  EXPECT_FALSE(PZDialogView::testBoolUrlParam("pzconnect://success?x=no", "x="));
}

TEST_F(DialogView, EachRedirectOrFailureTellsTheDelegateInOrder) {
  struct Case {
    std::string name;
    std::function<void(DialogView&, PZDialogView&)> act;
    std::vector<std::string> heard;
  };
  // The URL is captured by value, because the function returned here runs long after this call has
  // ended.
  auto redirect = [](std::string url) {
    return [url](DialogView&, PZDialogView& d) {
      EXPECT_FALSE(navigate(d, url, plat::WebViewNavigationType::Other)) << "the web view never loads it";
    };
  };
  auto fail = [](std::string domain, int64_t code) {
    return [domain, code](DialogView&, PZDialogView& d) { d.didFailLoadWithError(d.webView(), plat::Error(domain, code)); };
  };
  const std::vector<Case> cases = {
      {"cancel with an error code", redirect("pzconnect://cancel?error_code=4201&error_msg=User%20canceled"),
       {"fail plazaErrDomain 4201 User canceled"}},
      {"bare cancel", redirect("pzconnect://cancel"), {"not complete with pzconnect://cancel", "did not complete"}},
      {"success", redirect("pzconnect://success#access_token=abc&expires_in=0"),
       {"complete with pzconnect://success#access_token=abc&expires_in=0", "did complete"}},
      {"short resource specifier", redirect("pzconnect://x"), {"complete with pzconnect://x", "did complete"}},
      {"close button",
       [](DialogView&, PZDialogView& d) {
         // Sends the button's own touch event, so its connection to the dialog is tested too.
         d.closeButton().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
       },
       {"not complete with (none)", "did not complete"}},
      {"superseded load", fail(plat::kURLErrorDomain, plat::kURLErrorCancelled), {}},
      {"refused load", fail(plat::kWebKitErrorDomain, plat::kWebKitErrorFrameLoadInterrupted), {}},
      {"timeout", fail(plat::kURLErrorDomain, plat::kURLErrorTimedOut), {"fail NSURLErrorDomain -1001"}},
      {"restricted treatment",
       [](DialogView&, PZDialogView& d) {
         PZSettings::setRestrictedTreatment(PZRestrictedTreatmentYES);
         // show() reads the setting and reports the failure before it returns; the list is
         // compared right after this step, with no turn of the run loop between.
         d.show();
         EXPECT_FALSE(d.loadingURL()) << "nothing loaded";
         EXPECT_FALSE(d.everShown());
         PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
       },
       {"fail invalid.plaza.sdk 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->calls.clear();
    auto dialog = makeDialog(server.dialogURL("/dialog/feed"));
    std::weak_ptr<PZDialogView> weak = dialog;
    c.act(*this, *dialog);
    EXPECT_EQ(recorder->calls, c.heard);
    // This was the last reference the test held. If the dialog still lived, something else would
    // own it, such as a cycle or a pending callback.
    dialog.reset();
    EXPECT_TRUE(weak.expired()) << "an ended dialog off screen is kept by nobody";
  }
}

// A delegate may let the dialog go inside any of its calls.
class Releasing : public DialogDelegateRecorder {
 public:
  void dialogCompleteWithUrl(const std::string& url) override {
    // Recorded first, then released: the reset drops the test's reference to the very dialog that
    // is making this call.
    DialogDelegateRecorder::dialogCompleteWithUrl(url);
    held.reset();
  }
  void dialogDidNotCompleteWithUrl(const std::optional<std::string>& url) override {
    DialogDelegateRecorder::dialogDidNotCompleteWithUrl(url);
    held.reset();
  }
  void dialogDidFailWithError(PZDialogView& dialog, const plat::Error& error) override {
    DialogDelegateRecorder::dialogDidFailWithError(dialog, error);
    held.reset();
  }
  std::shared_ptr<PZDialogView> held;
};

TEST_F(DialogView, ADelegateMayReleaseTheDialogInsideACallback) {
  for (const std::string url : {"pzconnect://success?x=1", "pzconnect://cancel", "pzconnect://cancel?error_code=3"}) {
    SCOPED_TRACE(url);
    auto releasing = std::make_shared<Releasing>();
    releasing->held = PZDialogView::create(server.dialogURL("/dialog/feed"), {}, false, nullptr, releasing);
    std::weak_ptr<PZDialogView> weak = releasing->held;
    // A plain reference on purpose: a second shared pointer here would keep the dialog alive and
    // the release would go untested.
    PZDialogView& dialog = *releasing->held;
    EXPECT_FALSE(navigate(dialog, url, plat::WebViewNavigationType::Other));
    // The release happens in the first call, yet for a success or a bare cancel the second call
    // still has to arrive. The dialog must therefore stay alive until it has finished telling its
    // delegate. The URL with an error code makes only one call.
    EXPECT_EQ(releasing->calls.size(), url.find("error_code") == std::string::npos ? 2u : 1u);
    // Whatever kept the dialog alive during the callbacks must not outlast them.
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(DialogView, LinksLeaveTheDialogUnlessRefusedAndOtherNavigationsStay) {
  auto dialog = makeDialog(server.dialogURL("/dialog/feed"));
  // A clicked link is kept from the web view whether or not the delegate agrees; the answer only
  // decides whether the URL goes on to the opener. That is why opened has one entry below and
  // calls has two.
  EXPECT_FALSE(navigate(*dialog, "https://other.invalid/page", plat::WebViewNavigationType::LinkClicked));
  recorder->allowOpen = false;
  EXPECT_FALSE(navigate(*dialog, "https://other.invalid/refused", plat::WebViewNavigationType::LinkClicked));
  EXPECT_EQ(opened, std::vector<std::string>{"https://other.invalid/page"});
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"may open https://other.invalid/page",
                                                      "may open https://other.invalid/refused"}));
  // Redirects and form posts belong to the dialog's own flow, so they load in place.
  EXPECT_TRUE(navigate(*dialog, "https://other.invalid/redirected", plat::WebViewNavigationType::Other));
  EXPECT_TRUE(navigate(*dialog, "https://other.invalid/form", plat::WebViewNavigationType::FormSubmitted));
}

TEST_F(DialogView, AnInvisibleDialogThatClosesEarlyNeverComesOnScreen) {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->makeKeyAndVisible();
  auto dialog = makeDialog(server.dialogURL("/dialog/apprequests"), true);
  dialog->show();
  // For an invisible dialog show() starts the load but puts nothing on screen yet.
  EXPECT_FALSE(dialog->everShown());
  ASSERT_TRUE(runMainLoopUntil([&] { return !recorder->calls.empty(); }, 30));
  // Waits for twice the show delay after the dialog has ended, so a showing that was still
  // scheduled would have happened by now and would fail the checks below.
  plat::RunLoop::main().runFor(2 * PZDialogView::kInvisibleShowDelay);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"complete with pzconnect://success?request=42", "did complete"}));
  EXPECT_FALSE(dialog->everShown());
  EXPECT_EQ(dialog->superview(), nullptr);
  // The window is empty, so no background or leftover view was added either.
  EXPECT_EQ(window->subviews().size(), 0u);

  // One whose page loads comes on screen once the delay is over.
  recorder->calls.clear();
  auto shown = makeDialog(server.dialogURL("/dialog/oauth"), true);
  shown->show();
  ASSERT_TRUE(runMainLoopUntil([&] { return shown->everShown(); }, 30));
  EXPECT_NE(shown->superview(), nullptr);
  shown->cancel();
  // The dialog leaves the screen some time after cancel(), so the main loop has to run before it
  // loses its superview.
  ASSERT_TRUE(runMainLoopUntil([&] { return shown->superview() == nullptr; }, 30));
}

TEST_F(DialogView, FillsTheApplicationFrameOrSixTenthsOfItOnAPad) {
  auto& app = plat::UIApplication::sharedApplication();
  struct Case {
    std::string name;
    plat::UserInterfaceIdiom idiom;
    plat::CGSize screen;
    plat::InterfaceOrientation orientation;
    plat::CGSize panel;
    plat::CGSize webView;  // with the keyboard up
  };
  // The status bar takes 20 points of height: 480 leaves 460 on the phone, 320 leaves 300 when it
  // lies on its side. The pad has 1024 by 748 and takes six tenths, 614.4 by 448.8, cut down to
  // 614 by 448. With the keyboard up the web view is 22 narrower and 21 lower than the panel,
  // except on the phone in landscape, where only 2 and 1 are lost.
  for (const Case& c : std::vector<Case>{
           {"phone", plat::UserInterfaceIdiom::Phone, {320, 480}, plat::InterfaceOrientation::Portrait, {320, 460},
            {298, 439}},
           {"phone landscape", plat::UserInterfaceIdiom::Phone, {320, 480}, plat::InterfaceOrientation::LandscapeRight,
            {480, 300}, {478, 299}},
           {"pad landscape", plat::UserInterfaceIdiom::Pad, {768, 1024}, plat::InterfaceOrientation::LandscapeLeft,
            {614, 448}, {592, 427}},
       }) {
    SCOPED_TRACE(c.name);
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    // The screen is given in its upright size even for landscape; the orientation set next is what
    // turns 320 by 480 into a panel 480 wide.
    plat::UIScreen::mainScreen().configure(c.screen, 2);
    app.setStatusBarOrientation(c.orientation);
    auto dialog = makeDialog(server.dialogURL("/dialog/oauth"));
    dialog->show();
    EXPECT_EQ(dialog->bounds().size.width, c.panel.width);
    EXPECT_EQ(dialog->bounds().size.height, c.panel.height);
    // Only the notification is posted, with no keyboard behind it. In phone landscape the web view
    // widens from 458 to 478; the other two cases keep their width.
    plat::NotificationCenter::defaultCenter().post(plat::kKeyboardWillShowNotification);
    EXPECT_EQ(dialog->webView().frame().size.width, c.webView.width);
    EXPECT_EQ(dialog->webView().frame().size.height, c.webView.height);
    plat::NotificationCenter::defaultCenter().post(plat::kKeyboardWillHideNotification);
    // Hiding the keyboard must restore the usual border in each case, so phone landscape goes back
    // to 458.
    EXPECT_EQ(dialog->webView().frame().size.width, c.panel.width - 22);
    // Ends the dialog before the next case changes the screen under it.
    dialog->cancel();
  }
}

// The login page in the panel, in a phone's window.
TEST_F(DialogView, TheLoginPageInThePanelMatchesItsReferencePicture) {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->setBackgroundColor(plat::Color::rgb255(230, 236, 245));
  window->makeKeyAndVisible();
  auto dialog = makeDialog(server.dialogURL("/dialog/oauth"));
  dialog->show();
  // The page has been read once its single form is there. The next wait lets the animations
  // finish, since a picture taken earlier would catch the panel on its way in.
  ASSERT_TRUE(runMainLoopUntil([&] { return dialog->webView().page().forms.size() == 1; }, 30));
  ASSERT_TRUE(runMainLoopUntil([&] { return plat::UIView::animationsInFlight() == 0; }, 30));
  const plat::Image picture = plat::renderView(*window, 2);
  // Written before the comparison, so the picture is there to look at when the comparison fails.
  picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/plaza_login_dialog.png");
  bool wrote = false;
  // An empty text means that the pictures match; otherwise the text ends up in the test's failure
  // message.
  EXPECT_EQ(testsupport::compareWithReference(picture, "plaza/login_dialog.png", wrote), "");
  dialog->cancel();
}

TEST_F(DialogView, TheLoginDelegateHearsOnceAndRestrictedTreatmentIsAFailure) {
  auto login = std::make_shared<LoginRecorder>();
  // Restricted: nothing shown, the failure on the next turn.
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentYES);
  auto restricted = PZLoginDialogView::create(server.dialogURL("/dialog/oauth"), {}, login);
  restricted->show();
  // The plain dialog reports this failure inside show(), the login dialog only once the run loop
  // turns. Code that calls show() must not expect the answer on return.
  EXPECT_TRUE(login->calls.empty()) << "told inside show()";
  ASSERT_TRUE(runMainLoopUntil([&] { return !login->calls.empty(); }, 5));
  EXPECT_EQ(login->calls, std::vector<std::string>{"failed"});
  EXPECT_FALSE(restricted->loadingURL());
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);

  // Whatever follows the first end is not told again.
  struct Case {
    std::string first;
    std::function<void(PZLoginDialogView&)> act;
    std::string heard;
  };
  // Only a success URL with a token is a login. One without a token counts as cancelled, and so
  // does a redirect with an error code. Only a page that could not be loaded counts as failed.
  for (const Case& c : std::vector<Case>{
           {"success", [](PZLoginDialogView& d) { d.dialogDidSucceed("pzconnect://success#access_token=T"); },
            "login T"},
           {"no token", [](PZLoginDialogView& d) { d.dialogDidSucceed("pzconnect://success#error=access_denied"); },
            "cancelled"},
           {"error code",
            [](PZLoginDialogView& d) {
              // Goes through the redirect watch instead of calling an outcome directly. The same
              // URL is a failure for the delegate of a plain dialog, but the login delegate hears
              // a cancellation.
              d.shouldStartLoadWithRequest(d.webView(), plat::URLRequest("pzconnect://cancel?error_code=1"),
                                           plat::WebViewNavigationType::Other);
            },
            "cancelled"},
           {"load failure",
            [](PZLoginDialogView& d) {
              d.didFailLoadWithError(d.webView(), plat::Error(plat::kURLErrorDomain, plat::kURLErrorTimedOut));
            },
            "failed"},
       }) {
    SCOPED_TRACE(c.first);
    login->calls.clear();
    auto dialog = PZLoginDialogView::create(server.dialogURL("/dialog/oauth"), {}, login);
    c.act(*dialog);
    // Two more endings follow, a cancel and another failed load. Each would be reported if it came
    // first, so the single entry expected below shows that the first ending silences the rest.
    dialog->cancel();
    dialog->didFailLoadWithError(dialog->webView(), plat::Error(plat::kURLErrorDomain, -1004));
    EXPECT_EQ(login->calls, std::vector<std::string>{c.heard});
  }
}

}  // namespace
