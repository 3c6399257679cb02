#pragma once
// View controllers: a view made on first use, the appearance calls,
// modal presentation and rotation.

#include <functional>
#include <memory>
#include <string>

#include "ui/InterfaceOrientation.h"
#include "ui/UIView.h"

namespace plat {

class UINavigationController;
class UINavigationItem;

// How a presented controller covers the screen: a form sheet is a centred
// panel on a tablet (540 x 620), a page sheet a centred column as wide as
// the screen in portrait (768) and as high as the screen; on a phone
// both cover the whole screen.
enum class ModalPresentationStyle { FullScreen, FormSheet, PageSheet };
enum class ModalTransitionStyle { CoverVertical, CrossDissolve };

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  // The nib name only identifies the interface the subclass builds in loadView.
  explicit UIViewController(std::string nibName = {});
  ~UIViewController() override;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  const std::string& nibName() const { return nibName_; }

  // The view, loaded (loadView, then viewDidLoad) on first use.
  const std::shared_ptr<UIView>& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);

  virtual void loadView();  // a plain view as large as the screen
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void didReceiveMemoryWarning() {}

  // Modal presentation: the presented controller's view covers the window
  // (sliding up in 0.3 s when animated); the completion runs once it is in
  // place. Dismissing, from either side, takes the presented one away.
  void presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                             std::function<void()> completion = {});
  void dismissViewController(bool animated, std::function<void()> completion = {});
  UIViewController* presentedViewController() const { return presented_.get(); }
  UIViewController* presentingViewController() const { return presenting_; }
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }
  // Lays a presented controller's view out again over its host as it is
  // now (the window turned), as presenting it did.
  void placePresentedView();

  // The title and bar buttons a navigation controller shows for this one
  // (made on first use), and the navigation controller it is pushed on.
  UINavigationItem& navigationItem();
  UINavigationController* navigationController() const { return navigationController_; }

  // Rotation.
  virtual bool shouldAutorotate() const { return true; }
  virtual unsigned supportedInterfaceOrientations() const { return kOrientationMaskAllButUpsideDown; }
  virtual void willRotateToInterfaceOrientation(InterfaceOrientation to, double duration) { (void)to, (void)duration; }
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from) { (void)from; }
  InterfaceOrientation interfaceOrientation() const { return orientation_; }
  void setInterfaceOrientation(InterfaceOrientation o) { orientation_ = o; }

  UIResponder* nextResponder() const override;

 private:
  // The root of this controller's view tree, which presented views cover.
  UIView* presentationHost();
  // Where this controller's view lies when presented over a host of these bounds.
  CGRect presentationArea(const CGRect& host) const;
  std::string nibName_;
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
  friend class UINavigationController;
  UINavigationController* navigationController_ = nullptr;
  std::unique_ptr<UINavigationItem> navigationItem_;
};

}  // namespace plat
