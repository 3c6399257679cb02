// Web dialogs presented for a session: the parameters they carry, and the
// outcome reaching the handler once, in the order the internal delegate
// hears the dialog's calls.
#include "plaza/dialogs/PZWebDialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "net/URLError.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIWindow.h"

namespace {

using plat::Value;
using testsupport::runMainLoopUntil;

// What one handler call carried, with the error flattened to text so that whole outcomes can be
// compared with == and listed in a table.
struct DialogOutcome {
  PZWebDialogOutcome result;
  std::optional<std::string> url;
  std::string error;  // "domain code", empty for none
  friend bool operator==(const DialogOutcome&, const DialogOutcome&) = default;
};

// Lets gtest print an outcome in words when a comparison fails; an absent URL shows as "(none)".
std::ostream& operator<<(std::ostream& out, const DialogOutcome& o) {
  return out << "{" << o.result << ", " << o.url.value_or("(none)") << ", " << o.error << "}";
}

// Both hooks receive their arguments by reference, so what they write replaces what the dialog is
// given and what the handler is told.
class ReplacingDelegate : public PZWebDialogsDelegate {
 public:
  void webDialogsWillPresentDialog(const std::string&, Value::Dictionary& parameters,
                                   const std::shared_ptr<PZSession>&) override {
    parameters.insert_or_assign("added", Value("by the delegate"));
  }
  void webDialogsWillDismissDialog(const std::string&, const Value::Dictionary&, const std::shared_ptr<PZSession>&,
                                   PZWebDialogOutcome& result, std::optional<std::string>&,
                                   std::optional<plat::Error>&) override {
    // Counts the calls, so a test can tell that a dismissal asks the delegate once.
    ++asked;
    result = PZWebDialogOutcomeCompleted;
  }
  int asked = 0;
};

class WebDialogs : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    server.serveDialogs();
    // The dialog calls below name no window, so one has to be key and visible before a test
    // starts.
    window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    window.reset();
    // The setting is static and the first test turns it on; left on, it would keep the dialogs of
    // later tests from being shown.
    PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
    PZSession::resetActiveSessionForTesting();
    PlazaLoadFixture::TearDown();
  }
  // The handler writes into the fixture through this, so it must not be called after the fixture
  // is gone. An error becomes its domain and code, for example "plazaErrDomain 4201".
  PZWebDialogCompletionHandler record() {
    return [this](PZWebDialogOutcome result, const std::optional<std::string>& url,
                  const std::optional<plat::Error>& error) {
      outcomes.push_back({result, url, error ? error->domain() + " " + std::to_string(error->code()) : ""});
    };
  }
  // The dialog on screen, over the window.
  PZDialogView* shown() const {
    // A dialog sits as the first child of the window's topmost subview. The result is null when
    // either level is empty or when that child is some other kind of view.
    if (window->subviews().empty() || window->subviews().back()->subviews().empty()) return nullptr;
    return dynamic_cast<PZDialogView*>(window->subviews().back()->subviews()[0].get());
  }

  std::shared_ptr<plat::UIWindow> window;
  std::vector<DialogOutcome> outcomes;
};

TEST_F(WebDialogs, EachOutcomeReachesTheHandlerOnce) {
  struct Case {
    std::string name;
    std::function<void(PZDialogView&)> act;
    DialogOutcome outcome;
  };
  // Builds an action that hands the dialog a navigation request directly, so no page has to load.
  // The URL is captured by value because the action runs long after this call has returned.
  auto redirect = [](std::string url) {
    return [url](PZDialogView& d) {
      d.shouldStartLoadWithRequest(d.webView(), plat::URLRequest(url), plat::WebViewNavigationType::Other);
    };
  };
  // A success redirect completes and a cancel redirect does not, yet both pass their URL on. An
  // error_code in the query changes that: the handler gets an error with that code and no URL. The
  // close button gives neither.
  const std::vector<Case> cases = {
      {"success", redirect("pzconnect://success?post_id=1"),
       {PZWebDialogOutcomeCompleted, "pzconnect://success?post_id=1", ""}},
      {"cancel", redirect("pzconnect://cancel"), {PZWebDialogOutcomeNotCompleted, "pzconnect://cancel", ""}},
      {"close button", [](PZDialogView& d) { d.cancel(); }, {PZWebDialogOutcomeNotCompleted, std::nullopt, ""}},
      {"error code", redirect("pzconnect://cancel?error_code=4201"),
       {PZWebDialogOutcomeNotCompleted, std::nullopt, "plazaErrDomain 4201"}},
      {"load failure",
       [](PZDialogView& d) { d.didFailLoadWithError(d.webView(), plat::Error(plat::kURLErrorDomain, -1004)); },
       {PZWebDialogOutcomeNotCompleted, std::nullopt, "NSURLErrorDomain -1004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    PZWebDialogs::presentFeedDialogModallyWithSession(nullptr, nullptr, record());
    ASSERT_NE(shown(), nullptr);
    PZDialogView& dialog = *shown();
    c.act(dialog);
    // Whatever the dialog says afterwards reaches nobody.
    dialog.cancel();
    // Compared with a list of one, so a second handler call caused by the extra cancel would fail
    // the case.
    EXPECT_EQ(outcomes, std::vector<DialogOutcome>{c.outcome});
    // The dialog leaves the window some time after the handler has run. Without the wait, the next
    // case could find this dialog in shown() and act on it.
    ASSERT_TRUE(runMainLoopUntil([&] { return shown() == nullptr; }, 30));
  }

  // Restricted treatment: nothing shown, the code 15 failure.
  outcomes.clear();
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentYES);
  PZWebDialogs::presentFeedDialogModallyWithSession(nullptr, nullptr, record());
  EXPECT_EQ(shown(), nullptr);
  // Checked without running the loop: the handler has been called by the time the presenting call
  // returns.
  EXPECT_EQ(outcomes,
            (std::vector<DialogOutcome>{{PZWebDialogOutcomeNotCompleted, std::nullopt, "invalid.plaza.sdk 15"}}));
}

TEST_F(WebDialogs, CarriesTheDefaultsTheCallersParametersAndTheSessionsToken) {
  // No session and no application id: presented all the same, logged.
  PZSettings::setDefaultAppID(std::nullopt);
  PZWebDialogs::presentFeedDialogModallyWithSession(nullptr, nullptr, record());
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->serverURL(), PZUtility::dialogBaseURL() + "feed");
  // The whole dictionary is compared, so it also shows that no access_token is sent without a
  // session and that the application id is sent empty, not left out.
  EXPECT_EQ(shown()->params(), (Value::Dictionary{{"app_id", Value("")},
                                                  {"display", Value("touch")},
                                                  {"redirect_uri", Value("pzconnect://success")},
                                                  {"sdk", Value("3.14.1")}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("PZSDKLog: ") + PZWebDialogs::kNoAppIDLogEntry});
  // This close adds the first entry to outcomes, which the count at the end of the test includes.
  shown()->cancel();
  ASSERT_TRUE(runMainLoopUntil([&] { return shown() == nullptr; }, 30));

  // The caller's redirect wins over the default; the session's token and
  // id over the caller's.
  auto session = openSessionWithToken("SESSION-TOKEN");
  // Traced through the checks below: the redirect stays as given, "MINE" gives way to
  // "SESSION-TOKEN", and app_id becomes "123" although the default application id was cleared
  // above, so it comes from the session.
  const Value::Dictionary mine{{"redirect_uri", Value("pzconnect://success/mine")},
                               {"access_token", Value("MINE")},
                               {"link", Value("https://zelvo.invalid/")}};
  auto delegate = std::make_shared<ReplacingDelegate>();
  PZWebDialogs::presentDialogModallyWithSession(session, "share", &mine, record(), delegate);
  ASSERT_NE(shown(), nullptr);
  // Not const, because looking up with [] needs a dictionary it may insert into.
  Value::Dictionary& params = shown()->params();
  EXPECT_EQ(params["redirect_uri"].stringValue(), "pzconnect://success/mine");
  EXPECT_EQ(params["access_token"].stringValue(), "SESSION-TOKEN");
  EXPECT_EQ(params["app_id"].stringValue(), "123");
  EXPECT_EQ(params["added"].stringValue(), "by the delegate");
  // The delegate turns a close into a completion, and is asked once.
  shown()->cancel();
  // The same close gave NotCompleted in the table of the first test; the delegate's change to the
  // result is what the handler sees, while the URL stays absent.
  EXPECT_EQ(outcomes.back(), (DialogOutcome{PZWebDialogOutcomeCompleted, std::nullopt, ""}));
  EXPECT_EQ(delegate->asked, 1);
  // One outcome from the dialog without a session and one from this dialog.
  EXPECT_EQ(outcomes.size(), 2u);
}

}  // namespace
