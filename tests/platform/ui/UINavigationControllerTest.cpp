/*
 * Checks how a navigation controller moves its stack, its bar and its pages' appearance calls, and
 * how sheets are sized on a tablet and a phone. Pages and delegates append strings to one shared
 * list, so a single comparison proves the order of calls across several objects. Tests clear that
 * list between steps, drive the interface with taps in window coordinates, and call run to let an
 * animation finish before they look at its end state. The sheet tests use no list; they compare
 * frames after presenting the same controller under two device idioms.
 */
#include "ui/UINavigationController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "support/UITestSupport.h"
#include "ui/UIScreen.h"

namespace {

// A page that writes down its appearance calls.
struct Page : plat::UIViewController {
  explicit Page(std::string name, std::vector<std::string>* calls) : name(std::move(name)), calls(calls) {}
  // The entry starts with the page's name, so calls from two pages stay apart in one list. The
  // animated flag is dropped.
  void viewWillAppear(bool) override { calls->push_back(name + " willAppear"); }
  void viewDidAppear(bool) override { calls->push_back(name + " didAppear"); }
  void viewWillDisappear(bool) override { calls->push_back(name + " willDisappear"); }
  void viewDidDisappear(bool) override { calls->push_back(name + " didDisappear"); }
  std::string name;
  // Not owned: the list must outlive each call the page can still get.
  std::vector<std::string>* calls;
};

// A delegate that writes down what it is told, in the pages' list; it may
// refuse the will-show message.
struct Delegate : plat::UINavigationControllerDelegate {
  explicit Delegate(std::vector<std::string>* calls, bool takesWillShow = true)
      : calls(calls), takesWillShow(takesWillShow) {}
  // DidShow is accepted whatever the flag says; with takesWillShow false, the other messages are
  // declined.
  bool answers(Message m) const override { return m == Message::DidShow || takesWillShow; }
  void navigationControllerWillShowViewController(plat::UINavigationController&, plat::UIViewController& vc,
                                                  bool) override {
    // The cast is unchecked, so a controller shown under this delegate must be a Page.
    calls->push_back(std::string("will show ").append(static_cast<Page&>(vc).name));
  }
  void navigationControllerDidShowViewController(plat::UINavigationController&, plat::UIViewController& vc,
                                                 bool animated) override {
    // Here the animated flag is recorded, as a suffix: "did show page animated" against "did show
    // root".
    calls->push_back(std::string("did show ").append(static_cast<Page&>(vc).name).append(animated ? " animated" : ""));
  }
  std::vector<std::string>* calls;
  bool takesWillShow;
};

struct UINavigationControllerTest : uitest::UITest {
  // Gives the centre of a view in window coordinates, ready for tap. Layout runs first because a
  // bar button may not have its final frame until then.
  plat::CGPoint middleOf(plat::UIView& v) {
    window->layoutIfNeeded();
    return v.convertPointToView({v.bounds().midX(), v.bounds().midY()}, window.get());
  }
  std::vector<std::string> calls;
};

TEST_F(UINavigationControllerTest, PushAndBackMoveTheStackTheBarAndTheAppearanceCalls) {
  auto nav = std::make_shared<plat::UINavigationController>();
  auto root = std::make_shared<Page>("root", &calls);
  root->navigationItem().setTitle("Settings");
  // The controller is in no window yet, so this push makes no appearance calls; root's pair comes
  // when the window takes the controller.
  nav->pushViewController(root, false);
  window->setRootViewController(nav);
  EXPECT_EQ(calls, (std::vector<std::string>{"root willAppear", "root didAppear"}));
  EXPECT_EQ(nav->navigationBar().title(), "Settings");
  EXPECT_EQ(nav->navigationBar().backButton(), nullptr);
  EXPECT_EQ(root->navigationController(), nav.get());
  // The page starts under the 44-point bar and takes the rest of the height: 480 - 44 = 436.
  EXPECT_EQ(root->view()->frame(), (plat::CGRect{0, 44, 320, 436}));

  calls.clear();
  auto page = std::make_shared<Page>("page", &calls);
  page->navigationItem().setTitle("Wave Form");
  nav->pushViewController(page, true);
  // An animated push sends the two "will" calls at once; the "did" calls wait until the push
  // duration has run.
  EXPECT_EQ(calls, (std::vector<std::string>{"root willDisappear", "page willAppear"}));
  run(plat::UINavigationController::kPushDuration);
  EXPECT_EQ(calls, (std::vector<std::string>{"root willDisappear", "page willAppear", "page didAppear",
                                             "root didDisappear"}));
  EXPECT_EQ(nav->topViewController(), page.get());
  EXPECT_EQ(root->view()->superview(), nullptr);
  EXPECT_EQ(nav->navigationBar().title(), "Wave Form");
  plat::UIBarButton* back = nav->navigationBar().backButton();
  ASSERT_NE(back, nullptr);
  // The label is a left angle mark and a space, followed by the title of the page underneath.
  EXPECT_EQ(back->title(), "\u2039 Settings");

  calls.clear();
  tap(middleOf(*back));
  run(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"page willDisappear", "root willAppear", "root didAppear",
                                             "page didDisappear"}));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(page->navigationController(), nullptr);
  EXPECT_EQ(page->view()->superview(), nullptr);
  EXPECT_EQ(nav->popViewController(false), nullptr);  // never below the root
}

TEST_F(UINavigationControllerTest, TheDelegateHearsWhatIsShownOnScreenOnly) {
  auto nav = std::make_shared<plat::UINavigationController>();
  const void* changed = nullptr;
  // The observer writes to a local through a reference, so the token is kept to remove it before
  // the test returns.
  plat::NotificationCenter::Token token = plat::NotificationCenter::defaultCenter().addObserverForName(
      plat::UINavigationControllerDelegateDidChangeNotification, nullptr,
      [&](const plat::Notification& n) { changed = n.object; });
  auto delegate = std::make_shared<Delegate>(&calls);
  nav->setDelegate(delegate);
  EXPECT_EQ(changed, nav.get());
  EXPECT_EQ(nav->delegate(), delegate);
  nav->pushViewController(std::make_shared<Page>("root", &calls), false);
  EXPECT_TRUE(calls.empty()) << "not on screen yet";
  window->setRootViewController(nav);
  EXPECT_EQ(calls, (std::vector<std::string>{"will show root", "root willAppear", "root didAppear", "did show root"}));

  calls.clear();
  nav->pushViewController(std::make_shared<Page>("page", &calls), true);
  run(plat::UINavigationController::kPushDuration);
  // "Will show" comes ahead of the appearance calls and "did show" after the last of them, once
  // the animation is over.
  EXPECT_EQ(calls, (std::vector<std::string>{"will show page", "root willDisappear", "page willAppear",
                                             "page didAppear", "root didDisappear", "did show page animated"}));

  calls.clear();
  // This delegate declines will-show, so the pop below reports "did show root" alone, without a
  // "will show root" entry.
  auto didShowOnly = std::make_shared<Delegate>(&calls, false);
  nav->setDelegate(didShowOnly);
  nav->popViewController(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"page willDisappear", "root willAppear", "root didAppear",
                                             "page didDisappear", "did show root"}));
  // Drops the last owning pointer; delegate() then gives null instead of a dangling object.
  didShowOnly.reset();
  EXPECT_EQ(nav->delegate(), nullptr) << "the controller does not keep its delegate";
  plat::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(UINavigationControllerTest, BarButtonsActAndALeftButtonOrHidingReplacesBack) {
  auto nav = std::make_shared<plat::UINavigationController>();
  nav->pushViewController(std::make_shared<plat::UIViewController>(), false);
  auto page = std::make_shared<plat::UIViewController>();
  nav->pushViewController(page, false);
  window->setRootViewController(nav);
  plat::UINavigationBar& bar = nav->navigationBar();
  ASSERT_NE(bar.backButton(), nullptr);
  EXPECT_EQ(bar.backButton()->title(), "\u2039 Back");  // the root has no title

  int done = 0, edits = 0;
  // The items are set while the page is already on screen, so the bar has to pick up the change by
  // itself.
  page->navigationItem().setRightBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, [&] { ++done; }));
  page->navigationItem().setLeftBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Edit, [&] { ++edits; }));
  window->layoutIfNeeded();
  EXPECT_EQ(bar.backButton(), nullptr);
  ASSERT_NE(bar.rightButton(), nullptr);
  ASSERT_NE(bar.leftButton(), nullptr);
  EXPECT_EQ(bar.rightButton()->title(), "Done");
  EXPECT_EQ(bar.rightButton()->frame().maxX(), 320);
  tap(middleOf(*bar.rightButton()));
  // The left button sits in place of the back button; if this tap went back instead, edits would
  // stay 0.
  tap(middleOf(*bar.leftButton()));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(edits, 1);

  // No layout runs between these steps, so backButton() must be right straight after each setter.
  page->navigationItem().setLeftBarButtonItem(nullptr);
  EXPECT_NE(bar.backButton(), nullptr);
  page->navigationItem().setHidesBackButton(true);
  EXPECT_EQ(bar.backButton(), nullptr);
}

TEST_F(UINavigationControllerTest, ABarMovedDownStaysAndPagesFillTheAreaBelowIt) {
  auto nav = std::make_shared<plat::UINavigationController>();
  nav->pushViewController(std::make_shared<Page>("root", &calls), false);
  window->setRootViewController(nav);
  nav->navigationBar().setFrame({0, 30, 320, 44});
  auto second = std::make_shared<Page>("second", &calls);
  nav->pushViewController(second, false);
  nav->view()->setFrame({0, 0, 480, 320});  // turned: a new layout
  window->layoutIfNeeded();
  // The bar keeps its own y of 30 and height of 44; its width alone follows the view, from 320 to
  // 480.
  EXPECT_EQ(nav->navigationBar().frame(), (plat::CGRect{0, 30, 480, 44}));
  // The bar ends at 30 + 44 = 74, which leaves 320 - 74 = 246 points for the page.
  EXPECT_EQ(second->view()->frame(), (plat::CGRect{0, 74, 480, 246}));
}

TEST_F(UINavigationControllerTest, AFormSheetIsACentredPanelOnATablet) {
  auto host = std::make_shared<plat::UIViewController>();
  window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 768, 1024});
  window->setRootViewController(host);
  auto sheet = std::make_shared<plat::UINavigationController>();
  sheet->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  // The idiom is a static setting, not one of the window, and is set before presenting because it
  // decides the sheet's frame.
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  host->presentViewController(sheet, false);
  // Centred at 540 by 620: (768 - 540) / 2 = 114 and (1024 - 620) / 2 = 202.
  EXPECT_EQ(sheet->view()->frame(), (plat::CGRect{114, 202, 540, 620}));
  host->dismissViewController(false);
  // On a phone the same controller, with its style unchanged, fills the window.
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  host->presentViewController(sheet, false);
  EXPECT_EQ(sheet->view()->frame(), (plat::CGRect{0, 0, 768, 1024}));
  host->dismissViewController(false);
}

TEST_F(UINavigationControllerTest, APageSheetIsAPortraitWideColumnOnATabletInLandscape) {
  auto host = std::make_shared<plat::UIViewController>();
  window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 1024, 768});
  window->setRootViewController(host);
  auto sheet = std::make_shared<plat::UIViewController>();
  sheet->setModalPresentationStyle(plat::ModalPresentationStyle::PageSheet);
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  host->presentViewController(sheet, false);
  // The column is as wide as the window's short side, 768, and takes the full height; (1024 - 768)
  // / 2 = 128 centres it.
  EXPECT_EQ(sheet->view()->frame(), (plat::CGRect{128, 0, 768, 768}));
  host->dismissViewController(false);
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  host->presentViewController(sheet, false);
  EXPECT_EQ(sheet->view()->frame(), (plat::CGRect{0, 0, 1024, 768}));
  host->dismissViewController(false);
}

}  // namespace
