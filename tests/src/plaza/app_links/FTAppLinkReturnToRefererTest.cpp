// The return-to-referer strip and its controller: the strip's height and
// text, the cross, where the navigation bar and the content go, the
// status bar and the device turning, and a tap that leads back.
#include "plaza/app_links/FTAppLinkReturnToRefererController.h"

#include <gtest/gtest.h>

#include <set>

#include "plaza/app_links/FTAppLinkNavigation.h"
#include "plaza/app_links/FTAppLinkReturnToRefererView.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "sys/HostTime.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::CGRect;
using View = FTAppLinkReturnToRefererView;
using Controller = FTAppLinkReturnToRefererController;

// The link has a single target and no web URL, so when the target is refused there is nothing left
// to fall back on and navigation fails.
const FTAppLink kReferer("sender://item/9", {FTAppLinkTarget("sender://item/9", std::nullopt, "Sender")},
                         std::nullopt);

// A controller's delegate that writes down what it hears; `takesWill`
// false leaves the will-navigate message to the default body.
struct Listener : FTAppLinkReturnToRefererControllerDelegate {
  explicit Listener(bool takesWill) : takesWill(takesWill) {}
  void returnToRefererControllerWillNavigateToAppLink(Controller&, const FTAppLink& link) override {
    if (takesWill) heard.push_back(std::string("will ").append(link.sourceURL()));
  }
  void returnToRefererControllerDidNavigateToAppLink(Controller&, const FTAppLink& link,
                                                     FTAppLinkNavigationType type) override {
    // The type is written as its number: in the tap test below, 2 stands for opening the app and 0
    // for failure.
    heard.push_back(std::string("did ").append(link.sourceURL()).append(" ").append(std::to_string(static_cast<int>(type))));
  }
  bool takesWill;
  std::vector<std::string> heard;
};

// A page under the navigation bar, plain white.
struct Page : plat::UIViewController {
  void loadView() override {
    // 436 is the 480 point screen less the 44 points of the navigation bar.
    setView(std::make_shared<plat::UIView>(CGRect{0, 0, 320, 436}));
    view()->setBackgroundColor(plat::Color::white(1));
  }
};

class ReturnToReferer : public ::testing::Test {
 protected:
  // The virtual clock comes first so that what follows is timed by it. Nothing is written to the
  // "bundle" folder, so text lookups there find no string table and the built-in English is used.
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::UIApplication::sharedApplication().reset();
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    plat::Bundle::setMainBundlePath(dir / "bundle");
    plat::URLOpener::shared().setBackend(
        {[this](const std::string& url) { return openable.count(url.substr(0, url.find(':'))) > 0; },
         [this](const std::string& url) {
           // Recorded before the answer, so a refused attempt shows up in `opened` as well.
           opened.push_back(url);
           return !refuse;
         }});
  }
  // The loop runs while the virtual clock, the scripted opener and the controllers are still in
  // place, so leftover animation work finds what it needs. The real clock comes back last.
  void TearDown() override {
    plat::RunLoop::main().runFor(5);  // animations end on the virtual clock
    plat::URLOpener::shared().setBackend({});
    plat::Bundle::setMainBundlePath("");
    plat::UIApplication::sharedApplication().reset();
    plat::Clock::useRealTime();
  }

  // A navigation controller with one page in a window, and a controller
  // over it.
  void attach() {
    // The layout pass gives the bar and the page real frames before the controller is made.
    // Calling this again replaces the navigation controller, page and controller on the same
    // window, which is how the tap test starts each case afresh.
    nav = std::make_shared<plat::UINavigationController>();
    page = std::make_shared<Page>();
    page->navigationItem().setTitle("Tuner");
    nav->pushViewController(page, false);
    window->setRootViewController(nav);
    window->layoutIfNeeded();
    controller = Controller::create(nav);
  }
  // The next turns of the main queue.
  static void turn() { plat::RunLoop::main().runOnce(0); }
  // Expected heights are built from what the label asks for, not from fixed numbers, so the tests
  // do not depend on font metrics.
  static double labelHeight(const View& view, double width) {
    return view.labelView().sizeThatFits({width, 0}).height;
  }
  CGRect navBar() { return nav->navigationBar().frame(); }
  CGRect content() { return page->view()->frame(); }

  testsupport::TempDir dir;
  std::set<std::string> openable{"sender"};
  bool refuse = false;
  std::vector<std::string> opened;
  // Members are built before `SetUp` runs, so the window gets its size here explicitly and not
  // from the screen configured there.
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UINavigationController> nav;
  std::shared_ptr<Page> page;
  std::shared_ptr<Controller> controller;
};

TEST_F(ReturnToReferer, LabelNamesTheRefererThroughTheStringTable) {
  View view;
  EXPECT_EQ(view.labelView().text(), "");
  view.setRefererAppLink(kReferer);
  EXPECT_EQ(view.labelView().text(), "Touch to return to Sender");
  // A target is enough to count as referer data, even when it has no name to show; then the text
  // is empty.
  view.setRefererAppLink(FTAppLink("sender://", {FTAppLinkTarget("sender://", "12", std::nullopt)}, std::nullopt));
  EXPECT_EQ(view.labelView().text(), "") << "a target without a name";
  EXPECT_TRUE(view.hasRefererData());
  // The reverse case: a web URL without any target does not count as referer data.
  view.setRefererAppLink(FTAppLink("sender://", {}, "https://sender.invalid/"));
  EXPECT_FALSE(view.hasRefererData());

  // A translation is used as a format, its escapes kept from printf.
  plat::Value strings = plat::Value::Dictionary{{"Touch to return to %1$@", "Zurück zu %1$@ (100%%, %d)"}};
  testsupport::writeFile(dir / "translated/en.lproj/Localizable.strings",
                         plat::propertyListBytes(strings, plat::PropertyListFormat::Xml));
  plat::Bundle::setMainBundlePath(dir / "translated");
  // The referer is set again after the bundle changes, so that the label text is made from the new
  // table.
  view.setRefererAppLink(kReferer);
  EXPECT_EQ(view.labelView().text(), "Zurück zu Sender (100%, %d)");
}

TEST_F(ReturnToReferer, HeightTakesInTheStatusBarAsTold) {
  struct Case {
    const char* what;
    const char* systemVersion;
    FTIncludeStatusBarInSize include;
    plat::InterfaceOrientation orientation;
    double thickness;
    bool hidden;
    double statusBar;
  };
  using O = plat::InterfaceOrientation;
  using I = FTIncludeStatusBarInSize;
  // The last column is the share of the status bar in the strip's height. As text "10.3.1" sorts
  // before "7.0", so comparing strings would wrongly give 0 for version 10. In landscape the bar's
  // thickness lies in the width of its frame, so taking the height there would give the bar's
  // length instead of 40.
  const Case cases[] = {
      {"version 6 by default", "6.1", I::FromSystemVersion7, O::Portrait, 20, false, 0},
      {"version 7 by default", "7.0", I::FromSystemVersion7, O::Portrait, 20, false, 20},
      {"version 10 read as a number", "10.3.1", I::FromSystemVersion7, O::Portrait, 20, false, 20},
      {"never", "7.0", I::Never, O::Portrait, 20, false, 0},
      {"always, portrait: the height", "6.1", I::Always, O::Portrait, 40, false, 40},
      {"always, landscape: the width", "6.1", I::Always, O::LandscapeLeft, 40, false, 40},
      {"always, hidden", "6.1", I::Always, O::Portrait, 20, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedEnvironment version("ZELVO_SYSTEM_VERSION", c.systemVersion);
    plat::UIApplication& application = plat::UIApplication::sharedApplication();
    application.setStatusBarOrientation(c.orientation);
    application.setStatusBarThickness(c.thickness);
    application.setStatusBarHidden(c.hidden);
    View view;
    view.setIncludeStatusBarInSize(c.include);
    view.setRefererAppLink(kReferer);
    EXPECT_EQ(view.statusBarHeight(), c.statusBar);
    // The 17 is the 8.5 point margin above and below the text. With a status bar of 40, a label 16
    // points high would give 16 + 17 + 40 = 73.
    EXPECT_EQ(view.sizeThatFits({300, 0}), (plat::CGSize{300, labelHeight(view, 300) + 17 + c.statusBar}));
    // Being closed outranks both the referer and the status bar rule.
    view.setClosed(true);
    EXPECT_EQ(view.sizeThatFits({300, 0}).height, 0) << "closed";
    application.reset();
  }
  View bare;
  // Without a referer the height is plain zero; neither margins nor status bar are added.
  EXPECT_EQ(bare.sizeThatFits({300, 0}).height, 0) << "no referer";
}

TEST_F(ReturnToReferer, LaysOutTheTextAtTheBottomAndTheCrossBesideIt) {
  View view(CGRect{0, 0, 320, 60});
  // The constructor fits the height to the content. There is no referer yet, so the 60 points
  // asked for become 0.
  EXPECT_EQ(view.frame(), (CGRect{0, 0, 320, 0})) << "fitted when made";
  view.setRefererAppLink(kReferer);
  // The frame is set by hand to a fixed height, so that the text's place can be checked against
  // the bottom edge.
  view.setFrame({0, 0, 320, 60});
  view.layoutIfNeeded();
  const double h = labelHeight(view, 320);
  // The 25.5 is three gaps of 8.5: left of the text, between text and cross, and right of the
  // cross. The label is 282.5 wide and ends at 291; one gap further, at 299.5, the cross begins,
  // which is the 320 - 20.5 below.
  EXPECT_EQ(view.labelView().frame(), (CGRect{8.5, 60 - h - 8.5, 320 - 12 - 25.5, h}));
  EXPECT_EQ(view.closeButton().frame(), (CGRect{320 - 20.5, view.labelView().frame().midY() - 6, 12, 12}));
  // A strip folded to zero height would still show its label and cross if it did not clip.
  EXPECT_TRUE(view.clipsToBounds());
  EXPECT_EQ(view.backgroundColor(), (plat::Color{0, 122 / 255.0, 1, 1}));
}

TEST_F(ReturnToReferer, CrossIsTwelvePointsInTheTextColour) {
  View view;
  const plat::Color red{1, 0, 0, 1};
  for (const plat::Color& color : {plat::Color::white(1), red}) {
    // The first pass checks the default white. The second changes the colour on the same view, so
    // the cross image has to be made anew along with the label's colour.
    if (color == red) view.setTextColor(red);
    const plat::Image cross = view.closeButton().backgroundImageForState(plat::kControlStateNormal);
    EXPECT_EQ(cross.size(), (plat::CGSize{12, 12}));
    // Twelve points at scale 2 make 24 by 24 pixels, so the coordinates below run from 0 to 23.
    // (2,2) and (6,6) lie on one diagonal, (21,2) and (2,21) on the other, where x + y is 23.
    // (12,3) is well away from both.
    EXPECT_EQ(cross.scale(), 2);
    // On both strokes the colour, between them nothing.
    for (const auto& [x, y] : {std::pair{6, 6}, std::pair{2, 2}, std::pair{21, 2}, std::pair{2, 21}}) {
      EXPECT_EQ(cross.pixel(x, y), color.withAlpha(1)) << x << "," << y;
    }
    EXPECT_EQ(cross.pixel(12, 3).a, 0);
    EXPECT_EQ(view.labelView().textColor(), color);
  }
}

TEST_F(ReturnToReferer, ShowingPushesTheBarAndContentDownAndClosingPutsThemBack) {
  attach();
  EXPECT_EQ(navBar().minY(), 0);
  controller->showViewForRefererAppLink(kReferer);
  View& strip = *controller->view();
  EXPECT_EQ(strip.superview(), nav->view().get());
  // A controller made with a navigation controller makes its strip count the status bar whatever
  // the system version, as the strip then sits at the very top of the screen.
  EXPECT_EQ(strip.includeStatusBarInSize(), FTIncludeStatusBarInSize::Always);
  // The last 20 is the default status bar thickness.
  const double height = labelHeight(strip, 320) + 17 + 20;
  EXPECT_EQ(strip.frame(), (CGRect{0, 0, 320, height}));
  EXPECT_EQ(navBar().minY(), 0) << "moved on the next turn";
  turn();
  // The bar keeps its 44 points and moves below the strip; the content loses what the strip takes.
  // With a strip of 53 the bar starts at 53 and the content at 97, with 436 - 53 = 383 points
  // left.
  EXPECT_EQ(navBar(), (CGRect{0, height, 320, 44}));
  EXPECT_EQ(content(), (CGRect{0, height + 44, 320, 436 - height}));

  // The navigation controller's own layout keeps the bar and the content
  // where the strip put them.
  auto second = std::make_shared<Page>();
  nav->pushViewController(second, false);
  window->layoutIfNeeded();
  EXPECT_EQ(navBar().minY(), height);
  EXPECT_EQ(second->view()->frame(), (CGRect{0, height + 44, 320, 436 - height}));
  nav->popViewController(false);
  window->layoutIfNeeded();

  // Without animation everything is in place when the call returns, so no turn of the main queue
  // is needed before the checks.
  controller->closeViewAnimated(false);
  EXPECT_TRUE(strip.closed());
  EXPECT_EQ(strip.frame(), (CGRect{0, 0, 320, 0}));
  // The bar does not go back to the 0 it started from.
  EXPECT_EQ(navBar().minY(), 20) << "under the status bar";
  // 64 is the status bar's 20 plus the bar's 44, and 416 is the rest of the 480.
  EXPECT_EQ(content(), (CGRect{0, 64, 320, 416}));

  // Closed for good: showing again, the status bar and turning move nothing.
  controller->showViewForRefererAppLink(kReferer);
  // Each of these would resize an open strip. The loop then runs for a second so that any move
  // queued or animated by them would have happened before the checks.
  plat::UIApplication::sharedApplication().setStatusBarThickness(40);
  window->setDeviceOrientation(plat::InterfaceOrientation::LandscapeRight);
  plat::RunLoop::main().runFor(1);
  EXPECT_EQ(strip.frame().height(), 0);
  EXPECT_EQ(navBar().minY(), 20);
}

TEST_F(ReturnToReferer, InCallStatusBarCollapsesTheStripThenFitsItAgain) {
  attach();
  controller->showViewForRefererAppLink(kReferer);
  turn();
  View& strip = *controller->view();
  const double label = labelHeight(strip, 320);
  // Registered after the controller, this hears the notice after it.
  std::vector<std::pair<double, size_t>> atWill;  // the strip's height, animations running
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  const auto token = center.addObserverForName(
      plat::UIApplicationWillChangeStatusBarFrameNotification, nullptr, [&](const plat::Notification&) {
        // Captures the state midway: after the controller has answered the will-change notice and
        // before the strip is fitted to the new height.
        atWill.emplace_back(strip.frame().height(), plat::UIView::animationsInFlight());
      });
  plat::UIApplication& application = plat::UIApplication::sharedApplication();
  application.setStatusBarThickness(40);
  ASSERT_EQ(atWill.size(), 1u);
  // By the time of the notice the strip has been folded to zero inside one animation. A view's
  // frame reads as its end value as soon as the animation is set up, so the height is already 0.
  EXPECT_EQ(atWill[0], (std::pair<double, size_t>{0, 1}));
  // The setter has sent the did-change notice too, so the strip is already fitted to the new
  // thickness without the loop running.
  EXPECT_EQ(strip.frame().height(), label + 17 + 40);
  EXPECT_EQ(navBar().minY(), label + 17 + 40);
  EXPECT_GT(plat::UIView::animationsInFlight(), 0u);
  // Lets the animations finish, so that the zero counts below speak for the changes that follow
  // and not for this one.
  plat::RunLoop::main().runFor(1);

  // Any other height: nothing moves.
  for (auto change : {+[](plat::UIApplication& a) { a.setStatusBarThickness(20); },
                      +[](plat::UIApplication& a) { a.setStatusBarHidden(true); }}) {
    // The strip keeps the height fitted for 40 points although the status bar is now thinner or
    // hidden. The unary plus above turns both lambdas into function pointers of one type, which
    // the braced list needs.
    const CGRect before = strip.frame();
    change(application);
    EXPECT_EQ(strip.frame(), before);
    EXPECT_EQ(navBar().minY(), label + 17 + 40);
    EXPECT_EQ(plat::UIView::animationsInFlight(), 0u);
  }
  // One notice for 40, one for 20 and one for hiding: the later notices did arrive, and the strip
  // stayed put by choice.
  EXPECT_EQ(atWill.size(), 3u);
  // The block refers to locals of this test, so it has to go before they do; `TearDown` still
  // works on the application afterwards.
  center.removeObserver(token);
}

TEST_F(ReturnToReferer, TurningSpansTheStripAcrossAndMovesTheBarUnderIt) {
  attach();
  controller->showViewForRefererAppLink(kReferer);
  turn();
  window->setDeviceOrientation(plat::InterfaceOrientation::LandscapeRight);
  turn();
  View& strip = *controller->view();
  // Measured again at the new width of 480, since the text may need a different height there.
  const double height = labelHeight(strip, 480) + 17 + 20;
  EXPECT_EQ(strip.frame(), (CGRect{0, 0, 480, height}));
  EXPECT_EQ(navBar(), (CGRect{0, height, 480, 44}));
  // Turned, the window is 320 points high, and the content gets what strip and bar leave of it.
  EXPECT_EQ(content(), (CGRect{0, height + 44, 480, 320 - height - 44}));
  // A further layout pass by the navigation controller must not undo the frames the strip's
  // controller set.
  window->layoutIfNeeded();
  EXPECT_EQ(navBar(), (CGRect{0, height, 480, 44}));
  EXPECT_EQ(content(), (CGRect{0, height + 44, 480, 320 - height - 44}));
}

TEST_F(ReturnToReferer, TapOpensTheRefererTellsTheDelegateAndCloses) {
  struct Case {
    const char* what;
    bool takesWill, refuse;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"only the did-message", false, false, {"did sender://item/9 2"}},
      {"both, the referer refusing", true, true, {"will sender://item/9", "did sender://item/9 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::RunLoop::main().runFor(1);  // the last case's tap is not the first of a double tap
    attach();
    refuse = c.refuse;
    opened.clear();
    auto listener = std::make_shared<Listener>(c.takesWill);
    controller->setDelegate(listener);
    // The adjoining raw strings form one JSON text, which is escaped to survive as a query value.
    // It holds the referer as a bare "url" and "app_name".
    const std::string incoming = std::string("zelvo://tune?al_applink_data=")
                                     .append(FTAppLinkNavigation::stringByEscapingQueryString(
                                         R"({"target_url":"https://zelvo.invalid/tune",)"
                                         R"("referer_app_link":{"url":"sender://item/9","app_name":"Sender"}})"));
    controller->showViewForRefererURL(incoming);
    turn();
    View& strip = *controller->view();
    // The URL serves as both source and sole target of the rebuilt link, with no web URL, so it
    // equals `kReferer`. This is asserted because the tap below would mean nothing without it.
    ASSERT_EQ(strip.refererAppLink(), kReferer);
    window->layoutIfNeeded();
    // A quarter of the way across the label, in window coordinates, which keeps the touch well
    // clear of the cross at the right end.
    const plat::CGPoint text = strip.labelView().convertPointToView(
        {strip.labelView().bounds().midX() / 2, strip.labelView().bounds().midY()}, window.get());
    window->touchDown(text);
    window->touchUp(text);

    EXPECT_EQ(listener->heard, c.heard);
    // One attempt in both cases: the opener notes a refused URL too, and the referer has no web
    // URL that could be tried next.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("sender://item/9?al_applink_data=", 0), 0u) << opened[0];
    // The strip closes whether or not the referer opened, and without an animation, unlike a tap
    // on the cross.
    EXPECT_TRUE(strip.closed()) << "closed at once";
    EXPECT_EQ(strip.frame().height(), 0);
    EXPECT_EQ(navBar().minY(), 20);
  }
}

TEST_F(ReturnToReferer, CrossClosesInAnAnimationWithoutNavigating) {
  attach();
  // Takes both messages, so an unwanted navigation of either kind would be written down.
  auto listener = std::make_shared<Listener>(true);
  controller->setDelegate(listener);
  controller->showViewForRefererAppLink(kReferer);
  turn();
  View& strip = *controller->view();
  window->layoutIfNeeded();
  const CGRect cross = strip.closeButton().frame();
  // The button's frame is in the strip's coordinates, while touches are given in the window's.
  const plat::CGPoint at = strip.convertPointToView({cross.midX(), cross.midY()}, window.get());
  window->touchDown(at);
  window->touchUp(at);
  EXPECT_FALSE(strip.closed()) << "until the animation ends";
  EXPECT_GT(plat::UIView::animationsInFlight(), 0u);
  // The frame already reads as its end value, while the closed flag waits for the animation's end.
  // Code that needs to know whether the strip is gone has to ask the flag, not the height.
  EXPECT_EQ(strip.frame().height(), 0);
  // The extra tenth of a second carries the virtual clock safely past the end of the animation.
  plat::RunLoop::main().runFor(Controller::kAnimationDuration + 0.1);
  EXPECT_TRUE(strip.closed());
  EXPECT_EQ(navBar().minY(), 20);
  EXPECT_TRUE(listener->heard.empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(ReturnToReferer, DetachedStripMovesNothingAndRemovalLeavesTheBar) {
  attach();
  controller->showViewForRefererAppLink(kReferer);
  turn();
  const CGRect moved = navBar();
  controller->removeFromNavController();
  EXPECT_EQ(controller->attachedToNavController(), nullptr);
  EXPECT_EQ(controller->view()->superview(), nullptr);
  // Removing takes the strip out of the view but leaves the bar where it was pushed.
  EXPECT_EQ(navBar(), moved);
  // With no navigation controller attached, closing has no bar to put back, so the frame stays as
  // it was.
  controller->closeViewAnimated(false);
  EXPECT_EQ(navBar(), moved);

  // Made without a navigation controller, the strip keeps the default rule.
  auto alone = Controller::create();
  alone->showViewForRefererAppLink(kReferer);
  EXPECT_EQ(alone->view()->includeStatusBarInSize(), FTIncludeStatusBarInSize::FromSystemVersion7);
  EXPECT_EQ(alone->view()->superview(), nullptr);
}

TEST_F(ReturnToReferer, StripAboveANavigationBarMatchesItsReferencePicture) {
  attach();
  controller->showViewForRefererAppLink(kReferer);
  turn();
  // At scale 2 the 320 by 480 points become 640 by 960 pixels, and the crop keeps the top 120
  // points, where the strip and the bar are.
  const plat::Image picture = plat::renderView(*nav->view(), 2).cropped({0, 0, 640, 240});
  // Written before the comparison, so the picture is there to look at when the comparison fails.
  // An empty string from the comparison means a match; otherwise the text shows up in the failure
  // message.
  picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/return_to_referer.png");
  bool wrote = false;
  EXPECT_EQ(testsupport::compareWithReference(picture, "plaza/return_to_referer.png", wrote), "");
}

}  // namespace
