/*
 * Checks that pages shown by a navigation controller and tabs chosen in a tab bar are counted in
 * the current session, while the application's own delegate still gets its messages. The fixture
 * starts a session and puts a navigation controller in a window; a test then attaches the client's
 * proxies, moves the clock, makes a move and compares the page count with the one read before it.
 * Only differences are compared, so pages counted during the set-up do not matter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraPageViewDelegate.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraTabBarController.h"
#include "analytics/zephra/ZephraUtil.h"
#include "support/ZephraClientFixture.h"
#include "testsupport/LogCapture.h"
#include "ui/UINavigationController.h"
#include "ui/UIWindow.h"

namespace {

using zephratest::at;

// A navigation delegate that counts what reaches it and may throw.
struct NavigationDelegate : plat::UINavigationControllerDelegate {
  void navigationControllerWillShowViewController(plat::UINavigationController&, plat::UIViewController&,
                                                  bool) override {
    ++willShow;
  }
  void navigationControllerDidShowViewController(plat::UINavigationController&, plat::UIViewController&,
                                                 bool) override {
    ++didShow;
    // The call is counted before it throws, so a test can tell a delegate that was reached and
    // failed from one that was not reached.
    if (throws) throw std::runtime_error("delegate failed");
  }
  int willShow = 0, didShow = 0;
  bool throws = false;
};

// A tab bar as a program would build one on the client's interface: a
// selection asks the delegate first.
struct TabBar : ZephraTabBarController {
  // A missing delegate, or one that does not answer ShouldSelect, counts as consent. A refusal
  // returns before `selected` changes and before DidSelect is sent.
  bool select(const std::shared_ptr<plat::UIViewController>& vc) {
    auto d = delegate();
    if (d && d->answers(Message::ShouldSelect) && !d->tabBarControllerShouldSelectViewController(*this, *vc)) return false;
    selected = vc;
    if (d && d->answers(Message::DidSelect)) d->tabBarControllerDidSelectViewController(*this, *vc);
    return true;
  }
  // Sends a list of one controller, the selected one. After a refusal `selected` is still null,
  // but the list has one entry all the same, so TabDelegate records true in that case too.
  void customise(bool changed) {
    if (auto d = delegate(); d && d->answers(Message::DidEndCustomizing))
      d->tabBarControllerDidEndCustomizingViewControllers(*this, {selected}, changed);
  }
  using Message = ZephraTabBarControllerDelegate::Message;
  std::shared_ptr<plat::UIViewController> selected;
};

struct TabDelegate : ZephraTabBarControllerDelegate {
  explicit TabDelegate(bool allows, bool answersShouldSelect = true)
      : allows(allows), answersShouldSelect(answersShouldSelect) {}
  bool answers(Message m) const override { return m != Message::ShouldSelect || answersShouldSelect; }
  bool tabBarControllerShouldSelectViewController(ZephraTabBarController&, plat::UIViewController&) override {
    ++asked;
    return allows;
  }
  void tabBarControllerDidSelectViewController(ZephraTabBarController&, plat::UIViewController&) override {
    ++selections;
  }
  void tabBarControllerDidEndCustomizingViewControllers(ZephraTabBarController&, const Controllers& controllers,
                                                        bool changed) override {
    customised.push_back(changed && controllers.size() == 1);
  }
  bool allows, answersShouldSelect;
  int asked = 0, selections = 0;
  std::vector<bool> customised;
};

class ZephraPageViews : public zephratest::ZephraClientFixture {
 protected:
  // The members below are initialised before this body runs, so `nav` and `window` exist here. The
  // clock is set first, so the session does not start at the real time.
  ZephraPageViews() {
    zephratest::setNow(zephratest::kNow);
    Zephra::startSession(kKey);
    nav->pushViewController(std::make_shared<plat::UIViewController>(), false);
    window->setRootViewController(nav);  // on screen: the delegate hears its moves
  }

  // Drains first: a count read while the client still has work queued could miss the last page.
  static int32_t pageViews() {
    drain();
    return ZephraSession::currentSession()->pageViewCount();
  }
  // The next page change comes well after the last one.
  void later() { zephratest::setNow(at(++seconds)); }
  void push() { nav->pushViewController(std::make_shared<plat::UIViewController>(), false); }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UINavigationController> nav = std::make_shared<plat::UINavigationController>();
  // later() raises this before using it, so its first call sets at(1) and the next at(2): the
  // clock does not run back within a test.
  double seconds = 0;
};

// Three calls put three proxies in one chain in front of `original`. Each writes its counting
// line, yet a move must add one page and not three, and `original` must hear each message once.
TEST_F(ZephraPageViews, ProxiesInAChainCountAPageOnceAndPassEachMessageOnOnce) {
  auto original = std::make_shared<NavigationDelegate>();
  nav->setDelegate(original);
  // The number of live proxies belongs to the class, not to this test, so it is compared with its
  // value at the start rather than with zero.
  const size_t before = ZephraPageViewDelegateOld::liveProxies();
  const int32_t counted = pageViews();
  for (int i = 0; i < 3; ++i) Zephra::logAllPageViews(*nav);  // one per appearance of the screen
  EXPECT_EQ(ZephraPageViewDelegateOld::liveProxies(), before + 3);
  EXPECT_NE(nav->delegate(), original);

  later();
  ZephraUtil::setLogLevel(2);
  testsupport::LogCapture log;
  push();
  ZephraUtil::setLogLevel(1);
  EXPECT_EQ(original->willShow, 1);
  EXPECT_EQ(original->didShow, 1);
  EXPECT_EQ(pageViews(), counted + 1);
  const std::string counting = "ZephraPageViewDelegateOld: Navigation View [<plat::UINavigationController: ";
  int countingLines = 0;
  // rfind with position 0 matches only at the start of the line, and the comparison adds 0 or 1.
  // The prefix ends after the class name, so what identifies the object is not compared.
  for (const std::string& line : log.lines()) countingLines += line.rfind(counting, 0) == 0;
  EXPECT_EQ(countingLines, 3) << "one per proxy";
  later();
  nav->popViewController(false);
  EXPECT_EQ(pageViews(), counted + 2);

  // Another kind of controller is left alone.
  plat::UIViewController plain;
  Zephra::logAllPageViews(plain);
  EXPECT_EQ(ZephraPageViewDelegateOld::liveProxies(), before + 3);
}

TEST_F(ZephraPageViews, ATabSelectionIsCountedAndTheFormerDelegateStillDecidesIt) {
  const struct {
    const char* what;
    std::shared_ptr<TabDelegate> former;
    bool selected;
  } cases[] = {
      {"a delegate that refuses", std::make_shared<TabDelegate>(false), false},
      {"a delegate that allows", std::make_shared<TabDelegate>(true), true},
      {"a delegate not asked", std::make_shared<TabDelegate>(false, false), true},
      {"no delegate", nullptr, true},
  };
  // The third delegate would refuse if it were asked. Its answers(ShouldSelect) is false, so it
  // must not be asked even with the proxy in front: select() returns true, `asked` stays 0 and the
  // count rises by 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tabs = std::make_shared<TabBar>();
    tabs->setDelegate(c.former);
    Zephra::logAllPageViews(*tabs);
    const int32_t counted = pageViews();
    later();
    EXPECT_EQ(tabs->select(std::make_shared<plat::UIViewController>()), c.selected);
    EXPECT_EQ(pageViews(), counted + (c.selected ? 1 : 0));
    tabs->customise(true);
    if (c.former) {
      EXPECT_EQ(c.former->asked, c.former->answersShouldSelect ? 1 : 0);
      EXPECT_EQ(c.former->selections, c.selected ? 1 : 0);
      EXPECT_EQ(c.former->customised, std::vector<bool>{true});
    }
  }
}

TEST_F(ZephraPageViews, TheObservingProxyStaysInFrontUntilStoppedAndThenGivesTheDelegateBack) {
  auto first = std::make_shared<NavigationDelegate>();
  nav->setDelegate(first);
  const size_t before = ZephraPageViewDelegate::liveProxies();
  Zephra::logAllPageViewsForTarget(*nav);
  ASSERT_EQ(ZephraPageViewDelegate::liveProxies(), before + 1);
  const auto proxy = nav->delegate();

  // The application sets its own delegate later: the proxy stays in front
  // and passes the messages on to the newcomer.
  auto second = std::make_shared<NavigationDelegate>();
  nav->setDelegate(second);
  EXPECT_EQ(nav->delegate(), proxy);
  const int32_t counted = pageViews();
  later();
  push();
  EXPECT_EQ(second->didShow, 1);
  EXPECT_EQ(first->didShow, 0);
  EXPECT_EQ(pageViews(), counted + 1);

  // A delegate that throws: the controller never sees it, the page is not counted.
  second->throws = true;
  later();
  push();
  // The delegate was reached, so its counter is 2, but a failed message adds no page: the total
  // stays at the one from the push before.
  EXPECT_EQ(second->didShow, 2);
  EXPECT_EQ(pageViews(), counted + 1);
  second->throws = false;

  plat::UINavigationController other;
  Zephra::stopLogPageViewsForTarget(nullptr);
  Zephra::stopLogPageViewsForTarget(&other);  // has no proxy
  EXPECT_EQ(nav->delegate(), proxy);
  Zephra::stopLogPageViewsForTarget(nav.get());
  // Stopping gives back the delegate set last, `second`, and not `first`, which was in place when
  // the proxy was attached.
  EXPECT_EQ(nav->delegate(), second);
  EXPECT_EQ(ZephraPageViewDelegate::liveProxies(), before);
  later();
  push();
  EXPECT_EQ(second->didShow, 3);
  EXPECT_EQ(pageViews(), counted + 1) << "no longer counted";

  // Set to no delegate, the controller still gets the proxy back in front;
  // stopping then gives it no delegate.
  Zephra::logAllPageViewsForTarget(*nav);
  nav->setDelegate({});
  EXPECT_NE(nav->delegate(), nullptr);
  Zephra::stopLogPageViewsForTarget(nav.get());
  EXPECT_EQ(nav->delegate(), nullptr);
  EXPECT_EQ(ZephraPageViewDelegate::liveProxies(), before);

  // A controller that no shared pointer holds cannot be kept: left alone.
  plat::UINavigationController loose;
  Zephra::logAllPageViewsForTarget(loose);
  EXPECT_EQ(ZephraPageViewDelegate::liveProxies(), before);
}

}  // namespace
