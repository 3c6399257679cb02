#pragma once
// A stack of controllers under a navigation bar. The top controller's view
// fills the area below the bar (the bar stays at the top it was given, 0
// unless moved); the bar shows that controller's title and
// bar buttons and, on any controller but the root, a back button (unless
// the controller hides it or has a left button of its own) that pops it.
// Appearance calls reach the controllers pushed and popped while the
// container itself is on screen, and the container's own appearance calls
// reach its top controller. A delegate hears, while the container is on
// screen, which controller it is about to show and has shown: at every push
// and pop and at the container's own appearance.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/UIControl.h"
#include "ui/UIViewController.h"

namespace plat {

class UILabel;

enum class BarButtonSystemItem { Done, Cancel, Edit, Add, Save, Refresh };
enum class BarStyle { Default, Black };

class UIBarButtonItem {
 public:
  UIBarButtonItem(BarButtonSystemItem item, std::function<void()> action);
  UIBarButtonItem(std::string title, std::function<void()> action);

  // A system item's title is the platform's word for it ("+" for Add,
  // "↻" for Refresh).
  const std::string& title() const { return title_; }
  bool isDone() const { return done_; }
  void trigger() const {
    if (action_) action_();
  }

 private:
  std::string title_;
  bool done_ = false;  // drawn bold, as the confirming button
  std::function<void()> action_;
};

// What a controller shows in the bar while it is on top.
class UINavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::shared_ptr<UIBarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
  const std::shared_ptr<UIBarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool hides);

  // Called after every change (the navigation controller redraws its bar).
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

 private:
  void changed() {
    if (changed_) changed_();
  }
  std::string title_;
  std::shared_ptr<UIBarButtonItem> left_, right_;
  bool hidesBack_ = false;
  std::function<void()> changed_;
};

// A button of the bar: its title in the bar's tint.
class UIBarButton : public UIControl {
 public:
  UIBarButton(std::string title, bool bold);
  const std::string& title() const { return title_; }
  void setTintColor(const Color& c);
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  std::string title_;
  bool bold_;
  Color tint_;
};

class UINavigationBar : public UIView {
 public:
  explicit UINavigationBar(const CGRect& frame = {});
  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle style);

  // What shows now, for the controller and for tests: null when absent.
  UIBarButton* backButton() const { return back_.get(); }
  UIBarButton* leftButton() const { return left_.get(); }
  UIBarButton* rightButton() const { return right_.get(); }
  const std::string& title() const;

  // Shows an item: a back button titled `backTitle` when it is not empty.
  void show(const UINavigationItem& item, const std::string& backTitle, std::function<void()> back);
  void layoutSubviews() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  std::shared_ptr<UIBarButton> makeButton(const std::string& title, bool bold, std::function<void()> action);
  BarStyle style_ = BarStyle::Default;
  std::shared_ptr<UILabel> title_;
  std::shared_ptr<UIBarButton> back_, left_, right_;
};

class UINavigationController;

// Posted by a navigation controller (the object) whose delegate changed.
inline constexpr const char* UINavigationControllerDelegateDidChangeNotification =
    "UINavigationControllerDelegateDidChangeNotification";

class UINavigationControllerDelegate {
 public:
  enum class Message { WillShow, DidShow };
  virtual ~UINavigationControllerDelegate() = default;
  // Whether the delegate takes the message; the controller sends only those.
  virtual bool answers(Message) const { return true; }
  virtual void navigationControllerWillShowViewController(UINavigationController&, UIViewController&, bool animated) {
    (void)animated;
  }
  virtual void navigationControllerDidShowViewController(UINavigationController&, UIViewController&, bool animated) {
    (void)animated;
  }
};

class UINavigationController : public UIViewController {
 public:
  static constexpr double kBarHeight = 44;
  static constexpr double kPushDuration = 0.3;

  explicit UINavigationController(std::string nibName = {});
  ~UINavigationController() override;

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  UINavigationBar& navigationBar();

  // The delegate is not kept alive by the controller. Setting it posts
  // UINavigationControllerDelegateDidChangeNotification.
  std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UINavigationControllerDelegate> delegate);

  // Animated moves slide the views over kPushDuration; the appearance calls
  // that end a move come when it is done.
  void pushViewController(const std::shared_ptr<UIViewController>& vc, bool animated);
  // The popped controller, or null at the root.
  std::shared_ptr<UIViewController> popViewController(bool animated);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override;

 private:
  CGRect contentFrame() const;
  void updateBar();
  void tellDelegate(UINavigationControllerDelegate::Message message, UIViewController& shown, bool animated);
  void move(const std::shared_ptr<UIViewController>& from, const std::shared_ptr<UIViewController>& to,
            bool animated, bool forward);

  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  std::weak_ptr<UINavigationControllerDelegate> delegate_;
  bool onScreen_ = false;
};

}  // namespace plat
