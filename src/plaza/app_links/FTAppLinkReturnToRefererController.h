#pragma once
// Shows the return-to-referer strip and leads back to the referer: the
// strip sits on top of a navigation controller's view, spanning its width,
// and pushes the navigation bar and the content below it down by its
// height; closing it puts them back under the status bar. A tap on the
// strip opens the referer through FTAppLinkNavigation and closes the strip
// at once; the cross closes it in an animation.
//
// The controller follows the status bar (a bar growing to the in-call
// thickness of 40 points collapses the strip, which then fits again) and
// the device turning. Made with create(); main thread only. The position
// updates after showing and turning wait for the next turn of the main
// queue, after the turn that showed the strip or turned the interface.

#include <memory>
#include <optional>
#include <string>

#include "plaza/app_links/FTAppLink.h"
#include "plaza/app_links/FTAppLinkReturnToRefererView.h"
#include "foundation/NotificationCenter.h"

namespace plat {
class UINavigationController;
struct Notification;
}  // namespace plat

class FTAppLinkReturnToRefererController;
enum class FTAppLinkNavigationType;

// Both optional.
class FTAppLinkReturnToRefererControllerDelegate {
 public:
  virtual ~FTAppLinkReturnToRefererControllerDelegate() = default;
  virtual void returnToRefererControllerWillNavigateToAppLink(FTAppLinkReturnToRefererController&,
                                                              const FTAppLink&) {}
  virtual void returnToRefererControllerDidNavigateToAppLink(FTAppLinkReturnToRefererController&, const FTAppLink&,
                                                             FTAppLinkNavigationType) {}
};

class FTAppLinkReturnToRefererController : public FTAppLinkReturnToRefererViewDelegate,
                                           public std::enable_shared_from_this<FTAppLinkReturnToRefererController> {
 public:
  static constexpr double kAnimationDuration = 0.25;

  // Attached to the navigation controller when one is given.
  static std::shared_ptr<FTAppLinkReturnToRefererController> create(
      std::shared_ptr<plat::UINavigationController> navController = nullptr);
  ~FTAppLinkReturnToRefererController() override;
  FTAppLinkReturnToRefererController(const FTAppLinkReturnToRefererController&) = delete;
  FTAppLinkReturnToRefererController& operator=(const FTAppLinkReturnToRefererController&) = delete;

  // Made on first use, on top of the navigation controller's view when
  // attached.
  const std::shared_ptr<FTAppLinkReturnToRefererView>& view();
  // The controller becomes the new strip's delegate (the old one's is
  // cleared); an attached strip's height takes in the status bar always.
  void setView(std::shared_ptr<FTAppLinkReturnToRefererView> view);
  // Not owned.
  std::shared_ptr<FTAppLinkReturnToRefererControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<FTAppLinkReturnToRefererControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<plat::UINavigationController>& attachedToNavController() const { return navController_; }

  void showViewForRefererAppLink(std::optional<FTAppLink> link);
  // The referer of the URL's app-link data (none hides the strip).
  void showViewForRefererURL(const std::string& url);
  // Takes the strip off the navigation controller, which keeps its bar
  // where it is.
  void removeFromNavController();
  void closeViewAnimated(bool animated);
  // Tells the delegate before and after navigating; nothing without a link.
  void openRefererAppLink(const std::optional<FTAppLink>& link);
  // Puts the navigation bar under the strip and moves the content with it.
  void moveNavigationBar();

  void returnToRefererViewDidTapInsideCloseButton(FTAppLinkReturnToRefererView& view) override;
  void returnToRefererViewDidTapInsideLink(FTAppLinkReturnToRefererView& view,
                                           const std::optional<FTAppLink>& link) override;

  void statusBarFrameWillChange(const plat::Notification& notification);
  void statusBarFrameDidChange(const plat::Notification& notification);
  void orientationDidChange(const plat::Notification& notification);

 private:
  explicit FTAppLinkReturnToRefererController(std::shared_ptr<plat::UINavigationController> navController);
  void observe();
  // Fits the strip's height; attached, it spans the navigation view.
  void fitView();
  // Sets the navigation bar's top and moves the content by the change of
  // the bar's bottom.
  void placeNavigationBar(double y);
  // Runs the step on the next turn of the main queue, if the controller
  // still lives then.
  void onNextTurn(void (*step)(FTAppLinkReturnToRefererController&));

  std::shared_ptr<FTAppLinkReturnToRefererView> view_;
  std::weak_ptr<FTAppLinkReturnToRefererControllerDelegate> delegate_;
  std::shared_ptr<plat::UINavigationController> navController_;
  plat::NotificationCenter::Token willChangeToken_, didChangeToken_, orientationToken_;
};
