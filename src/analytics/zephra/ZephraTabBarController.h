#pragma once
// What page-view counting needs of a tab-bar controller: a delegate that is
// told of selections and of customising the tabs. The program has no tab
// bar; a tab-bar controller built on this class has its selections counted
// like a navigation controller's pages (see ZephraPageViewDelegate.h).

#include <memory>
#include <vector>

#include "ui/UIViewController.h"

class ZephraTabBarController;

// Posted by a tab-bar controller (the object) whose delegate changed.
inline constexpr const char* kZephraTabBarControllerDelegateDidChangeNotification =
    "ZephraTabBarControllerDelegateDidChangeNotification";

class ZephraTabBarControllerDelegate {
 public:
  enum class Message { ShouldSelect, DidSelect, WillBeginCustomizing, WillEndCustomizing, DidEndCustomizing };
  using Controllers = std::vector<std::shared_ptr<plat::UIViewController>>;

  virtual ~ZephraTabBarControllerDelegate() = default;
  // Whether the delegate takes the message; a controller sends only those,
  // and selects without asking a delegate that does not take ShouldSelect.
  virtual bool answers(Message) const { return true; }
  virtual bool tabBarControllerShouldSelectViewController(ZephraTabBarController&, plat::UIViewController&) {
    return true;
  }
  virtual void tabBarControllerDidSelectViewController(ZephraTabBarController&, plat::UIViewController&) {}
  virtual void tabBarControllerWillBeginCustomizingViewControllers(ZephraTabBarController&, const Controllers&) {}
  virtual void tabBarControllerWillEndCustomizingViewControllers(ZephraTabBarController&, const Controllers&,
                                                                 bool changed) {
    (void)changed;
  }
  virtual void tabBarControllerDidEndCustomizingViewControllers(ZephraTabBarController&, const Controllers&,
                                                                bool changed) {
    (void)changed;
  }
};

class ZephraTabBarController : public plat::UIViewController {
 public:
  using plat::UIViewController::UIViewController;

  // The delegate is not kept alive by the controller. Setting it posts
  // kZephraTabBarControllerDelegateDidChangeNotification.
  std::shared_ptr<ZephraTabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ZephraTabBarControllerDelegate> delegate);

 private:
  std::weak_ptr<ZephraTabBarControllerDelegate> delegate_;
};
