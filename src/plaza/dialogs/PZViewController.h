#pragma once
// PZViewController: the base of the Plaza client's full-screen pickers. It
// has a Cancel and a Done button, a canvas view for the subclass's content,
// and a bar that fits how it is shown: presented modally it draws its own
// navigation bar (reaching up behind the status bar) with both buttons;
// inside a navigation controller it puts Done in its navigation item.
// Presented through presentModally, Done and Cancel dismiss it, log the
// outcome (logAppEvents) and call the handler once.
//
// PZCacheDescriptor: a list the client may fetch ahead of time into the
// disk cache so that a picker opened later shows it at once.

#include <functional>
#include <memory>
#include <string>

#include "ui/UINavigationController.h"
#include "ui/UIViewController.h"

class PZSession;
class PZViewController;

// Both optional.
class PZViewControllerDelegate {
 public:
  virtual ~PZViewControllerDelegate() = default;
  virtual void plazaViewControllerCancelWasPressed(PZViewController&) {}
  virtual void plazaViewControllerDoneWasPressed(PZViewController&) {}
};

class PZViewController : public plat::UIViewController {
 public:
  // The controller and whether Done (not Cancel) was pressed.
  using Handler = std::function<void(PZViewController&, bool done)>;

  PZViewController();
  ~PZViewController() override;

  bool autoDismiss = false;
  bool dismissAnimated = false;
  const std::shared_ptr<plat::UIBarButtonItem>& cancelButton() const { return cancelButton_; }
  void setCancelButton(std::shared_ptr<plat::UIBarButtonItem> button);
  const std::shared_ptr<plat::UIBarButtonItem>& doneButton() const { return doneButton_; }
  void setDoneButton(std::shared_ptr<plat::UIBarButtonItem> button);
  // Not owned.
  PZViewControllerDelegate* delegate = nullptr;
  const std::shared_ptr<plat::UIView>& canvasView() const { return canvasView_; }
  // Only while presented with a button.
  const std::shared_ptr<plat::UINavigationBar>& navigationBar() const { return navigationBar_; }
  const Handler& handler() const { return handler_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // Whether the view may reach under the status bar at the top; off when
  // made as a top-level controller while the status bar shows.
  bool extendsLayoutUnderTopBar() const { return extendsUnderTop_; }
  void setExtendsLayoutUnderTopBar(bool extends) { extendsUnderTop_ = extends; }

  void viewDidLoad() override;
  void presentModallyFromViewController(plat::UIViewController& from, bool animated, Handler handler);
  // The view's bounds less the status bar for a top-level controller.
  plat::CGRect contentBounds();
  void updateBar();
  void cancelButtonPressed();
  void doneButtonPressed();
  // The pickers log their outcome here.
  virtual void logAppEvents(bool cancelled) { (void)cancelled; }

 protected:
  // The canvas has a new frame: the subclass lays its content out again.
  virtual void canvasViewDidChangeFrame() {}

 private:
  void updateBarForPresentedMode();
  void updateBarForNavigationMode();
  void finish(bool done);

  std::shared_ptr<plat::UIBarButtonItem> cancelButton_, doneButton_;
  std::shared_ptr<plat::UIView> canvasView_;
  std::shared_ptr<plat::UINavigationBar> navigationBar_;
  Handler handler_;
  std::string title_;
  bool extendsUnderTop_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PZCacheDescriptor {
 public:
  virtual ~PZCacheDescriptor() = default;
  // Starts a fetch whose reply lands in the disk cache.
  virtual void prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) = 0;
};
