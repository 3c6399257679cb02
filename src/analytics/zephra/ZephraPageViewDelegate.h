#pragma once
// Page views of a navigation or tab-bar controller, counted without the
// application's help: a proxy takes the controller's delegate place, passes
// each of the seven messages on to the delegate it found there (only those
// that delegate answers; a selection is allowed when none is asked), and
// counts a page view when a page has been shown or a tab selected.
//
// ZephraPageViewDelegateOld keeps its former delegate alive and stays for
// the life of the process; installing it again on the same controller
// wraps the first proxy in a second, and the session's spacing of page
// views makes one page change count once. ZephraPageViewDelegate keeps the
// controller alive instead, stays in front when someone sets another
// delegate (which then receives the messages through it) and can be taken
// off again, which gives the controller its delegate back.
//
// Nothing a delegate throws reaches the controller: it goes to the client's
// exception log, and a page shown to a delegate that threw is not counted.
// Main thread only, where controllers send their messages.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "analytics/zephra/ZephraTabBarController.h"
#include "foundation/NotificationCenter.h"
#include "ui/UINavigationController.h"

class ZephraPageViewProxy : public plat::UINavigationControllerDelegate, public ZephraTabBarControllerDelegate {
 public:
  using NavigationMessage = plat::UINavigationControllerDelegate::Message;
  using TabMessage = ZephraTabBarControllerDelegate::Message;

  // A proxy answers all seven messages.
  bool answers(NavigationMessage) const override { return true; }
  bool answers(TabMessage) const override { return true; }

  void navigationControllerWillShowViewController(plat::UINavigationController& nav, plat::UIViewController& vc,
                                                  bool animated) override;
  void navigationControllerDidShowViewController(plat::UINavigationController& nav, plat::UIViewController& vc,
                                                 bool animated) override;
  bool tabBarControllerShouldSelectViewController(ZephraTabBarController& tab, plat::UIViewController& vc) override;
  void tabBarControllerDidSelectViewController(ZephraTabBarController& tab, plat::UIViewController& vc) override;
  void tabBarControllerWillBeginCustomizingViewControllers(ZephraTabBarController& tab,
                                                           const Controllers& controllers) override;
  void tabBarControllerWillEndCustomizingViewControllers(ZephraTabBarController& tab, const Controllers& controllers,
                                                         bool changed) override;
  void tabBarControllerDidEndCustomizingViewControllers(ZephraTabBarController& tab, const Controllers& controllers,
                                                        bool changed) override;

 protected:
  explicit ZephraPageViewProxy(std::string logPrefix) : logPrefix_(std::move(logPrefix)) {}
  // The controller's former delegate of each kind (one of them is null).
  virtual std::shared_ptr<plat::UINavigationControllerDelegate> keptNavigationDelegate() const = 0;
  virtual std::shared_ptr<ZephraTabBarControllerDelegate> keptTabDelegate() const = 0;
  // One line at the debug level: the prefix, then the pieces.
  void log(std::initializer_list<std::string_view> pieces) const;

 private:
  std::string logPrefix_;
};

class ZephraPageViewDelegateOld : public ZephraPageViewProxy {
 public:
  // Puts a new proxy in front of a navigation or tab-bar controller's
  // delegate; any other controller is left alone.
  static void createDelegateOnTarget(plat::UIViewController& controller);
  // The proxies made so far, oldest first.
  static size_t liveProxies();

  ZephraPageViewDelegateOld(std::shared_ptr<plat::UINavigationControllerDelegate> navigationDelegate,
                            std::shared_ptr<ZephraTabBarControllerDelegate> tabDelegate);

 protected:
  std::shared_ptr<plat::UINavigationControllerDelegate> keptNavigationDelegate() const override { return nav_; }
  std::shared_ptr<ZephraTabBarControllerDelegate> keptTabDelegate() const override { return tab_; }

 private:
  std::shared_ptr<plat::UINavigationControllerDelegate> nav_;
  std::shared_ptr<ZephraTabBarControllerDelegate> tab_;
};

class ZephraPageViewDelegate : public ZephraPageViewProxy,
                               public std::enable_shared_from_this<ZephraPageViewDelegate> {
 public:
  // Puts a proxy in front of the controller's delegate; a controller of
  // another kind, or one not held by a shared pointer, is left alone.
  static void createDelegateOnTarget(plat::UIViewController& controller);
  // Takes the first proxy of that controller off and gives the controller
  // its kept delegate back; nothing for null or a controller without one.
  static void destroyDelegateOnTarget(plat::UIViewController* controller);
  static size_t liveProxies();

  explicit ZephraPageViewDelegate(std::shared_ptr<plat::UIViewController> target);
  ~ZephraPageViewDelegate() override;

  const std::shared_ptr<plat::UIViewController>& target() const { return target_; }

 protected:
  std::shared_ptr<plat::UINavigationControllerDelegate> keptNavigationDelegate() const override { return nav_.lock(); }
  std::shared_ptr<ZephraTabBarControllerDelegate> keptTabDelegate() const override { return tab_.lock(); }

 private:
  // Takes the controller's delegate place and starts following it.
  void install();
  // The controller's delegate changed: keep a newcomer and step in front.
  void delegateChanged();
  void restoreKeptDelegate();

  std::shared_ptr<plat::UIViewController> target_;
  plat::UINavigationController* navigation_ = nullptr;
  ZephraTabBarController* tabBar_ = nullptr;
  std::weak_ptr<plat::UINavigationControllerDelegate> nav_;
  std::weak_ptr<ZephraTabBarControllerDelegate> tab_;
  plat::NotificationCenter::Token token_{};
};
