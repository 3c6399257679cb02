// The login settings screen on real sessions: the silent open, what its
// delegate hears and in which order, its layout, backgrounds, texts and
// pictures. Graph calls, pictures and the login page go to the loopback
// stand-in; the screen's resource bundle is the one the program ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "graphics/GraphicsContext.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZProfilePictureView.h"
#include "plaza/dialogs/PZUserSettingsViewController.h"
#include "support/LoginControlFixture.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

namespace fs = std::filesystem;
using plat::CGRect;
using plat::Value;
using testsupport::runMainLoopUntil;

// Writes down the delegate calls in order, together with the state that the screen and the session
// are in at that moment. The tests compare whole lists, so a call too many, a missing one or a
// wrong order fails.
class UserSettingsRecorder : public PZUserSettingsDelegate {
 public:
  void loginViewControllerWillAttemptToLogUserIn(PZUserSettingsViewController&) override {
    calls.push_back("will log in");
  }
  void loginViewControllerDidLogUserIn(PZUserSettingsViewController& c) override {
    // The attempt must be over before the delegate hears of the login. The suffix appears in no
    // expected list, so a flag that is lowered too late makes the comparison fail.
    calls.push_back(std::string("did log in") + (c.attemptingLogin() ? " (still attempting)" : ""));
  }
  void loginViewControllerWillLogUserOut(PZUserSettingsViewController&) override {
    // Asked for during the call, because the delegate must still find the session open here and
    // closed in the call after the logout.
    calls.push_back(std::string("will log out, session ") + (PZSession::activeSessionIfOpen() ? "open" : "closed"));
  }
  void loginViewControllerDidLogUserOut(PZUserSettingsViewController&) override {
    calls.push_back(std::string("did log out, session ") + (PZSession::activeSessionIfOpen() ? "open" : "closed"));
  }
  void loginViewControllerReceivedError(PZUserSettingsViewController&, const plat::Error& error) override {
    calls.push_back("error " + std::to_string(error.code()));
  }
  std::vector<std::string> calls;
};

// A profile picture: a red disc on yellow, so that it shows in the screen's picture.
std::string picturePNG() {
  plat::Image image(128, 128);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(plat::Color::rgb255(240, 200, 40));
  ctx.fillRect({0, 0, 128, 128});
  ctx.setFillColor(plat::Color::rgb255(200, 40, 40));
  // The disc is centred: 24 + 80 + 24 = 128.
  ctx.fillEllipseInRect({24, 24, 80, 80});
  const std::vector<uint8_t> bytes = image.pngData();
  return std::string(bytes.begin(), bytes.end());
}

// Adds to the login fixture what this screen needs: a picture for user 4, a resource bundle, a log
// of usage events and a delegate that records. The screens are made in the tests themselves, since
// several tests must first arrange a token, a session or the bundle.
class UserSettingsTest : public plazatest::LoginControlFixture {
 protected:
  void SetUp() override {
    LoginControlFixture::SetUp();
    // The path holds the id of the user whom the tests expect from "me", so the profile picture is
    // found once that id is known.
    server.addGraphFixture(
        testsupport::GraphFixture{"GET", "/4/picture", {}, testsupport::Reply(200, picturePNG(), "image/png"), {}});
    // A copy, because one test rewrites the strings in it and then deletes it. Without the
    // recursive option the images and the language folder would be left out.
    fs::copy(fs::path(ZELVO_RESOURCES_DIR) / "PZUserSettingsViewResources.bundle", resourceBundle(),
             fs::copy_options::recursive);
    // Other implicit events are dropped, so `usage` holds this screen's alone. The event refers to
    // its session weakly; the suffix shows that there was one and that it was still alive.
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& event) {
      if (event.eventName == PZUserSettingsViewController::kUsageEvent) {
        usage.push_back(plat::toJson(event.parameters) + (event.session.lock() ? " with session" : ""));
      }
    });
    app().setStatusBarHidden(true);
  }
  void TearDown() override {
    // The idiom and the status bar belong to the whole process, so they are put back even for
    // tests that left the idiom alone.
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    app().setStatusBarHidden(false);
    LoginControlFixture::TearDown();
  }
  static plat::UIApplication& app() { return plat::UIApplication::sharedApplication(); }
  fs::path resourceBundle() const { return fs::path(dir / "bundle") / "PZUserSettingsViewResources.bundle"; }
  // A screen made the way an application makes it, watched by the recorder.
  std::shared_ptr<PZUserSettingsViewController> makeScreen() {
    // The initialiser with two arguments is the one that looks for the resource bundle; the plain
    // one does not, and keeps a Cancel button instead.
    auto screen = std::make_shared<PZUserSettingsViewController>("", nullptr);
    // The screen gets the address of a fixture member, which outlives the screens that the test
    // bodies hold.
    screen->delegate = &recorder;
    return screen;
  }
  // Waits for the name and for the picture. The name alone is not enough: the picture is fetched
  // and then decoded after the id is known, so a check or a rendering made too early would miss
  // it. The result must be asserted, since the wait can end without success.
  static bool showsUser(const PZUserSettingsViewController& screen) {
    return runMainLoopUntil([&] {
      return screen.connectedStateLabel()->text() == "Ada Example" && !screen.profilePicture()->connection() &&
             !screen.profilePicture()->decoding();
    });
  }
  // A few more turns, in which nothing more may come.
  static void settle() { plat::RunLoop::main().runFor(0.1); }

  UserSettingsRecorder recorder;
  std::vector<std::string> usage;
};

// Loading the view is what starts the silent open, and with a cached token it completes within
// view() itself, so the session and the delegate calls are checked without a turn of the loop.
TEST_F(UserSettingsTest, ACachedTokenOpensSilentlyAndTheUserShowsOnceMeArrives) {
  cacheToken("cached-1");
  // The answer for "me" is held back so that the state between the open session and the known user
  // can be looked at.
  server.setTrouble("/me", testsupport::Trouble{.hold = true});
  std::optional<Value::Dictionary> loginPage;
  recordLoginParams(loginPage);
  auto screen = makeScreen();
  screen->view();
  const PZSession::Ptr session = PZSession::activeSessionIfOpen();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accessToken(), "cached-1");
  EXPECT_FALSE(loginPage) << "no login shown";
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"will log in", "did log in"}));
  EXPECT_FALSE(screen->attemptingLogin());
  // A silent open is not a press of the button, so no usage event goes with it.
  EXPECT_TRUE(usage.empty());

  // Until "me" answers: logged in, no name, no picture asked for.
  EXPECT_EQ(screen->connectedStateLabel()->text(), "Logged in");
  EXPECT_EQ(screen->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Log Out");
  EXPECT_FALSE(screen->profilePicture()->isHidden());
  EXPECT_FALSE(screen->profilePicture()->profileID());
  EXPECT_FALSE(screen->me());
  server.release();
  ASSERT_TRUE(showsUser(*screen));
  EXPECT_EQ(screen->profilePicture()->profileID(), "4");
  EXPECT_EQ(screen->me()->objectForKey("id").value().stringValue(), "4");
  // One request in all, with the cached token: the screen asks for the user once for the session
  // it opened.
  EXPECT_EQ(tokensAskedForMe(), std::vector<std::string>{"cached-1"});

  // Called by hand because this screen is never presented, and view() alone does not report an
  // appearance.
  screen->viewWillAppear(false);
  EXPECT_EQ(usage, std::vector<std::string>{R"({"view_will_appear":true} with session)"});
  settle();
  // Still the two calls of the silent open: neither the user's arrival nor the appearance tells
  // the delegate anything.
  EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(UserSettingsTest, WithoutATokenNothingOpensAndNoAttemptIsLeftHanging) {
  auto screen = makeScreen();
  screen->view();
  EXPECT_FALSE(PZSession::activeSessionIfExists()) << "the silent open made no session active";
  // The attempt is announced, but nothing is under way afterwards.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"will log in"});
  EXPECT_FALSE(screen->attemptingLogin());
  EXPECT_EQ(screen->connectedStateLabel()->text(), "Not logged in");
  EXPECT_EQ(screen->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Log In...");
  EXPECT_TRUE(screen->profilePicture()->isHidden());
  settle();
  // With no open session there is no one to ask about, so the server must have seen no request
  // even after a few more turns.
  EXPECT_EQ(server.graphHits("/me"), 0);
}

// The press does its work in one go: delegate calls, usage event, token cache and texts are all
// checked straight after it, with no turn of the loop between.
TEST_F(UserSettingsTest, LoggingOutIsAnnouncedAroundTheCloseAndTheScreenFollowsTheNotification) {
  // The session is made active before the screen exists, so the screen finds it open when its view
  // loads.
  PZSession::setActiveSession(openSession("token"));
  auto screen = makeScreen();
  screen->view();
  EXPECT_TRUE(recorder.calls.empty()) << "an open session is not opened again";
  ASSERT_TRUE(showsUser(*screen));

  screen->loginLogoutButton()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"will log out, session open", "did log out, session closed"}));
  EXPECT_EQ(usage, std::vector<std::string>{R"({"logging_in":false} with session)"});
  // The cached token has to go too, or the next screen would open silently with it and undo the
  // logout.
  EXPECT_TRUE(PZSessionTokenCachingStrategy::defaultInstance()->fetchTokenInformation().isNull());
  plat::UILabel& label = *screen->connectedStateLabel();
  EXPECT_EQ(label.text(), "Not logged in");
  // The container is 110 high and the label 20, so the label starts at (110 - 20) / 2 = 45.
  EXPECT_EQ(label.frame(), (CGRect{0, 45, 320, 20})) << "centred in its container";
  EXPECT_EQ(label.textColor(), plat::Color::rgb255(166, 174, 215));
  EXPECT_FALSE(label.shadowColor());
  // The user's traces go with the session: picture, id and "me" are cleared, so that a later login
  // cannot show the former user.
  EXPECT_TRUE(screen->profilePicture()->isHidden());
  EXPECT_FALSE(screen->profilePicture()->profileID());
  EXPECT_FALSE(screen->me());
  EXPECT_EQ(screen->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Log In...");
}

// Three ways for one press to end. Cancelling the page and having no page to show give the
// delegate the same error and leave the session in the same failed state; the form's login is the
// one that brings "did log in".
TEST_F(UserSettingsTest, ALoginReportsDidLogInOnlyWhenTheSessionOpens) {
  struct Case {
    std::string name;
    bool installDialog;
    bool submit;  // else the dialog is cancelled
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"the page's form logs in", true, true, {"will log in", "did log in"}},
      {"the user cancels the page", true, false, {"will log in", "error 2"}},
      {"no login page can be shown", false, false, {"will log in", "error 2"}},
  };
  server.serveDialogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case really logs in. Without clearing the session and the cached token, the next
    // screen would be open already and its button would log out.
    PZSession::resetActiveSessionForTesting();
    PZSessionTokenCachingStrategy::defaultInstance()->clearToken();
    // The maker of the login dialog is shared by the cases, so each sets the one it needs before
    // the press.
    if (c.installDialog)
      PZLoginDialogView::install();
    else
      PZLoginDialog::setMaker(nullptr);
    auto screen = makeScreen();
    screen->view();
    // Loading the view has already announced the silent attempt. It is cleared so that the lists
    // hold the calls of the press alone.
    recorder.calls.clear();
    usage.clear();

    screen->loginLogoutButton()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    // Unlike the event of a logout, this one comes without a session.
    EXPECT_EQ(usage, std::vector<std::string>{R"({"logging_in":true})"});
    // Kept by the test, so that its state can still be read after the login has failed.
    const PZSession::Ptr session = PZSession::activeSession();
    if (c.installDialog) {
      EXPECT_TRUE(screen->attemptingLogin());
      // The dialog and its page come over several turns of the loop. It is looked up again at each
      // try, because there may be none yet, and the form must have been loaded before it can be
      // submitted.
      ASSERT_TRUE(runMainLoopUntil([&] {
        auto dialog = std::dynamic_pointer_cast<PZLoginDialogView>(session->loginDialog());
        return dialog && dialog->webView().page().forms.size() == 1;
      }));
      auto dialog = std::dynamic_pointer_cast<PZLoginDialogView>(session->loginDialog());
      if (c.submit) {
        // Submits the first form by way of its last field, hence the index of size() - 1.
        ASSERT_TRUE(dialog->webView().submitForm(0, dialog->webView().page().forms[0].fields.size() - 1));
      } else {
        dialog->cancel();
      }
    }
    // The outcome arrives later for a page. Where no page could be shown the attempt may be over
    // already, and the wait then ends at once.
    ASSERT_TRUE(runMainLoopUntil([&] { return !screen->attemptingLogin(); }));
    settle();
    EXPECT_EQ(recorder.calls, c.calls);
    EXPECT_EQ(session->isOpen(), c.submit);
    if (c.submit) {
      ASSERT_TRUE(showsUser(*screen)) << "shown through the open notification";
      EXPECT_EQ(tokensAskedForMe().back(), "pz-token-1");
    } else {
      EXPECT_EQ(session->state(), PZSessionStateClosedLoginFailed);
      EXPECT_EQ(screen->connectedStateLabel()->text(), "Not logged in");
    }
  }
}

// The permissions are set before the press, which reads them. Read and publish lists are merged,
// unless the single list was set, which then stands alone. The audience is passed on where there
// is a publish list, and otherwise stays at none.
TEST_F(UserSettingsTest, ALoginAsksForThePermissionsTheScreenHolds) {
  struct Case {
    std::string name;
    std::function<void(PZUserSettingsViewController&)> arrange;
    std::set<std::string> scope;
    PZSessionDefaultAudience audience;
  };
  const std::vector<Case> cases = {
      {"read only",
       [](auto& s) {
         s.setReadPermissions(std::vector<std::string>{"email", "user_likes"});
       },
       {"email", "user_likes"},
       PZSessionDefaultAudienceNone},
      {"publish merged with read",
       [](auto& s) {
         // "publish_actions" is in both lists on purpose. The scope is compared as a set, so
         // neither its order nor a repeated entry matters here.
         s.setReadPermissions(std::vector<std::string>{"email", "publish_actions"});
         s.setPublishPermissions(std::vector<std::string>{"publish_actions"});
         s.setDefaultAudience(PZSessionDefaultAudienceFriends);
       },
       {"email", "publish_actions"},
       PZSessionDefaultAudienceFriends},
      {"one list wins",
       [](auto& s) {
         // The publish list adds nothing to the scope here, yet the audience set below still
         // counts.
         s.setPermissions(std::vector<std::string>{"user_likes"});
         s.setPublishPermissions(std::vector<std::string>{"publish_actions"});
         s.setDefaultAudience(PZSessionDefaultAudienceEveryone);
       },
       {"user_likes"},
       PZSessionDefaultAudienceEveryone},
      {"nothing, the audience unused",
       [](auto& s) { s.setDefaultAudience(PZSessionDefaultAudienceFriends); },
       {},
       PZSessionDefaultAudienceNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value::Dictionary> asked;
    // Set up anew for each case, because `asked` lives in the loop's body and the one before is
    // gone.
    recordLoginParams(asked);
    PZSession::resetActiveSessionForTesting();
    auto screen = makeScreen();
    c.arrange(*screen);
    // The handler is called directly and the view is not loaded first, so what is recorded comes
    // from the press.
    screen->loginLogoutButtonPressed();
    ASSERT_TRUE(asked);
    std::set<std::string> scope;
    // When nothing was asked for, the scope may be missing; the set then stays empty, as the last
    // case expects.
    if (const Value given = Value(*asked)["scope"]; given.isString()) {
      const std::string text = given.stringValue();
      // Splits at the commas. In "email,user_likes" the first comma is at 5, so "email" is taken
      // and the next start is 6; no other comma follows, so the end counts as one at 16, and start
      // 17 ends the loop.
      for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        scope.insert(text.substr(start, comma - start));
        start = comma + 1;
      }
    }
    EXPECT_EQ(scope, c.scope);
    EXPECT_EQ(PZSession::activeSession()->defaultDefaultAudience(), c.audience);
  }
}

TEST_F(UserSettingsTest, OnlyAPadTurnsAndItsBackgroundFollowsTheInterfaceOrientation) {
  using plat::InterfaceOrientation;
  struct Case {
    plat::UserInterfaceIdiom idiom;
    InterfaceOrientation orientation;
    const char* background;
  };
  const std::vector<Case> cases = {
      {plat::UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, "loginBackgroundIPhonePortrait.jpg"},
      {plat::UserInterfaceIdiom::Phone, InterfaceOrientation::LandscapeLeft, "loginBackgroundIPhoneLandscape.jpg"},
      {plat::UserInterfaceIdiom::Pad, InterfaceOrientation::PortraitUpsideDown, "loginBackgroundIPadPortrait.jpg"},
      {plat::UserInterfaceIdiom::Pad, InterfaceOrientation::LandscapeRight, "loginBackgroundIPadLandscape.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    // Set before the screen is made, so that the screen sees the right device from its start.
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    auto screen = makeScreen();
    screen->view();
    EXPECT_TRUE(screen->shouldAutorotate());
    // Both devices answer yes to turning; the mask makes the difference. The Pad's has four bits
    // set, one for each orientation, the Phone's just the one for portrait.
    EXPECT_EQ(screen->supportedInterfaceOrientations(),
              c.idiom == plat::UserInterfaceIdiom::Pad ? 0b11110u : plat::kOrientationMaskPortrait);
    screen->setInterfaceOrientation(c.orientation);
    // The orientation turned to is not what counts: the controller's own is.
    screen->willRotateToInterfaceOrientation(InterfaceOrientation::Portrait, 0.3);
    const plat::Image expected = plat::Image::fromFile((resourceBundle() / "images" / c.background).string());
    // Stops here if the file cannot be read, since comparing with a null image would prove
    // nothing.
    ASSERT_FALSE(expected.isNull());
    // Compared by pixels, since an image does not tell which file it came from; 0 means no
    // difference at all.
    EXPECT_EQ(plat::largestDifference(screen->backgroundImageView()->image(), expected), 0);
  }
}

// Numbers are for a canvas 320 wide. They are read after a real presentation, since that is what
// gives the screen its Done button.
TEST_F(UserSettingsTest, TheContentIsLaidOutOnTheCanvasAndKeepsCentredAsItWidens) {
  auto root = std::make_shared<plat::UIViewController>();
  window->setRootViewController(root);
  auto screen = makeScreen();
  screen->presentModallyFromViewController(*root, false, nullptr);
  ASSERT_TRUE(screen->isViewLoaded());
  EXPECT_FALSE(screen->cancelButton()) << "made with a nib";
  EXPECT_TRUE(screen->doneButton()) << "presented";
  const plat::UIView& canvas = *screen->canvasView();
  // The bar's height is taken as it comes. What counts is that the canvas begins below it and
  // fills the rest of the 480 points.
  const double top = canvas.frame().minY();
  EXPECT_EQ(canvas.frame(), (CGRect{0, top, 320, 480 - top}));
  EXPECT_EQ(screen->view()->backgroundColor(), plat::Color::rgb255(59, 89, 152));
  EXPECT_EQ(screen->backgroundImageView()->frame(), canvas.bounds());
  EXPECT_FALSE(screen->backgroundImageView()->isUserInteractionEnabled());

  // The screen gives no access to the logo, so it is found by its place as the second subview,
  // after the background. Adding a view between the two would break this line.
  const plat::UIView& logo = *screen->backgroundImageView()->superview()->subviews()[1];
  const plat::UIView& container = *screen->profilePicture()->superview();
  const plat::UIButton& button = *screen->loginLogoutButton();
  const plat::UILabel& label = *screen->connectedStateLabel();
  EXPECT_EQ(logo.center(), (plat::CGPoint{160, 68}));
  EXPECT_EQ(container.frame(), (CGRect{0, 135, 320, 110}));
  // Centred in the container: (320 - 64) / 2 = 128.
  EXPECT_EQ(screen->profilePicture()->frame(), (CGRect{128, 0, 64, 64}));
  EXPECT_EQ(screen->profilePicture()->pictureCropping(), PZProfilePictureCroppingSquare);
  EXPECT_EQ(label.numberOfLines(), 0);
  EXPECT_EQ(label.font(), plat::Font::boldSystemFont(16));
  EXPECT_EQ(label.shadowOffset(), (plat::CGSize{0, -1}));
  const plat::CGSize pressed = button.backgroundImageForState(plat::kControlStateHighlighted).size();
  ASSERT_GT(pressed.width, 0) << "the bundle's button image";
  // The button takes its size from the bundle's image. The left edge is cut to a whole point: a
  // width of 201 would give 59.5 and so 59.
  EXPECT_EQ(button.frame(), (CGRect{std::trunc((320 - pressed.width) / 2), 285, pressed.width, pressed.height}));
  EXPECT_EQ(button.titleColorForState(plat::kControlStateNormal), plat::Color::rgb255(75, 81, 100));
  EXPECT_EQ(button.titleShadowColorForState(plat::kControlStateNormal), plat::Color::rgb255(212, 218, 225));
  EXPECT_EQ(button.titleShadowOffset(), (plat::CGSize{0, 1}));
  EXPECT_EQ(button.titleFont(), plat::Font::boldSystemFont(18));

  // A wider canvas: the margins share the growth, the background fills it.
  screen->view()->setFrame({0, 0, 480, 320});
  screen->updateBar();
  EXPECT_EQ(canvas.bounds().width(), 480);
  EXPECT_EQ(logo.center().x, 240);
  EXPECT_EQ(container.frame(), (CGRect{80, 135, 320, 110}));
  // The cut to a whole point is made for the width of 320 and the 80 added afterwards, so the
  // button keeps its place within the content.
  EXPECT_EQ(button.frame().minX(), std::trunc((320 - pressed.width) / 2) + 80);
  EXPECT_EQ(screen->backgroundImageView()->frame(), canvas.bounds());
  screen->dismissViewController(false);
}

TEST_F(UserSettingsTest, TheBundleGivesTheTextsAndItsAbsenceIsLoggedOnlyForTheNibInit) {
  // Switched on first, since a count of no warnings would mean little if they were not logged at
  // all.
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorInformational});
  const std::string warning = "WARNING: PZUserSettingsViewController could not find PZUserSettingsViewResources.bundle";
  // Reads the whole log at each call, so the count adds up over the test: still 0 after the plain
  // screen, 1 after the one without a bundle.
  auto logged = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(warning) != std::string::npos; });
  };

  // A translated table in the bundle is what the screen shows.
  plat::Value strings = plat::readPropertyList((resourceBundle() / "en.lproj" / "Localizable.strings").string());
  ASSERT_EQ(strings["PZUSVC:LogIn"].stringValue(), "Log In...");
  strings.mutableDictionary()["PZUSVC:LogIn"] = Value("Anmelden...");
  testsupport::writeFile((resourceBundle() / "en.lproj" / "Localizable.strings").string(),
                         plat::propertyListBytes(strings, plat::PropertyListFormat::Xml));
  auto translated = makeScreen();
  ASSERT_TRUE(translated->bundle());
  translated->view();
  EXPECT_EQ(translated->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Anmelden...");
  EXPECT_EQ(translated->connectedStateLabel()->text(), "Not logged in");

  // The plain initialiser keeps Cancel and looks for no bundle.
  auto plain = std::make_shared<PZUserSettingsViewController>();
  EXPECT_TRUE(plain->cancelButton());
  EXPECT_FALSE(plain->bundle());
  plain->view();
  EXPECT_FALSE(plain->doneButton()) << "not presented";
  // The English texts are there without a bundle as well, so the button is never left without a
  // title.
  EXPECT_EQ(plain->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Log In...");
  EXPECT_EQ(logged(), 0);

  // Without the bundle: logged, English texts, no pictures.
  fs::remove_all(resourceBundle());
  auto bare = makeScreen();
  EXPECT_FALSE(bare->bundle());
  // The warning comes from the initialiser: it is counted before the view is loaded.
  EXPECT_EQ(logged(), 1);
  bare->view();
  EXPECT_EQ(bare->loginLogoutButton()->titleForState(plat::kControlStateNormal), "Log In...");
  EXPECT_TRUE(bare->backgroundImageView()->image().isNull());
  // With no image to take its size from, the button has none, though its title is set.
  EXPECT_EQ(bare->loginLogoutButton()->frame().size, (plat::CGSize{0, 0}));
}

// Three things could still call the screen after its end: the answer for "me", the session's state
// handler and the notification of a new active session. They are set off one after another below.
TEST_F(UserSettingsTest, AScreenThatGoesLeavesNothingThatReachesIt) {
  // The session keeps the screen's state handler and "me" is in flight.
  cacheToken("cached-1");
  server.setTrouble("/me", testsupport::Trouble{.hold = true});
  auto screen = makeScreen();
  screen->view();
  // The test holds the session too, so that the session and its handler live on after the screen.
  const PZSession::Ptr session = PZSession::activeSessionIfOpen();
  ASSERT_TRUE(session);
  // The request must have reached the server before the screen goes, or nothing would be in flight
  // to answer it.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.graphHits("/me") == 1; }));
  recorder.calls.clear();
  // Drops the test's reference to the screen. What was recorded until now is cleared just before,
  // so any later entry must come from something that still reached the delegate.
  screen.reset();

  server.release();
  plat::RunLoop::main().runFor(0.2);
  // Closing changes the session's state, which would call the handler that the screen had left
  // with it.
  session->closeAndClearTokenInformation();
  PZSession::setActiveSession(openSession("other"));
  plat::RunLoop::main().runFor(0.2);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(UserSettingsTest, BothStatesMatchTheirReferencePictures) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "logged in" : "logged out");
    // The silent open of an earlier round must not decide the state; a session is made active
    // below just for the logged-in picture.
    PZSession::resetActiveSessionForTesting();
    if (open) PZSession::setActiveSession(openSession("token"));
    auto screen = makeScreen();
    screen->view();
    if (open) {
      // The picture shows the name and the red disc, so both must have arrived before it is
      // rendered.
      ASSERT_TRUE(showsUser(*screen));
    }
    const std::string name = open ? "user_settings_logged_in.png" : "user_settings_logged_out.png";
    const plat::Image picture = plat::renderView(*screen->view(), 2);
    // Written first, so that a picture that differs can be looked at beside its reference.
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + name);
    bool wrote = false;
    EXPECT_EQ(testsupport::compareWithReference(picture, "plaza/" + name, wrote), "");
  }
}

}  // namespace
