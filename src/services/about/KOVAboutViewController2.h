#pragma once
// The about screen: a header picture, the buttons panel and, in a vertical
// scroll area, the grid of promoted apps, with the account picker above
// everything. Laid out in code for the phone in portrait (the panel docks
// under the top edge while the grid scrolls), the phone in landscape (the
// header and panel on the left, the grid in a column on the right) and the
// tablet's form sheet (a title bar with Done).
//
// The class keeps the one screen open (from the factory until its
// dismissal completes); screens presented from the library go over it.
// Main thread only.

#include <memory>

#include "graphics/Image.h"
#include "ui/UIScrollView.h"
#include "ui/UIViewController.h"

namespace plat {
class UIButton;
class UIImageView;
class UINavigationBar;
class UINavigationItem;
}  // namespace plat
class KOVAboutAppView;
class KOVAboutBtnsView;
class KOVSocialAccountsView;

class KOVAboutViewController2 : public plat::UIViewController, public plat::UIScrollViewDelegate {
 public:
  static constexpr const char* kNibName = "KOVAboutViewController2";
  static constexpr const char* kAboutViewClosed = "kAboutViewClosed";
  static constexpr double kHeaderHeight = 160;
  static constexpr double kPhoneWidth = 320;
  static constexpr double kPadWidth = 540;
  static constexpr double kPanelY = 106;
  static constexpr double kPanelHeight = 54;
  static constexpr double kPadPanelY = 90;
  static constexpr double kPadPanelHeight = 70;
  static constexpr double kLandscapePanelHeight = 108;
  static constexpr double kPadScale = 1.42;

  // A new screen, a form sheet sliding up, made the current one.
  static std::shared_ptr<KOVAboutViewController2> kovAboutViewController();
  // The screen open now, or null.
  static KOVAboutViewController2* currentKOVAboutViewController();

  KOVAboutViewController2();
  ~KOVAboutViewController2() override;

  // Posts "kAboutViewClosed" and goes; the class lets go of it once gone.
  void dismissSelf();
  bool prefersStatusBarHidden() const { return true; }

  bool doNotShowBtnClose() const { return doNotShowBtnClose_; }
  void setDoNotShowBtnClose(bool on) { doNotShowBtnClose_ = on; }
  bool doNotShowAsSheet() const { return doNotShowAsSheet_; }
  void setDoNotShowAsSheet(bool on) { doNotShowAsSheet_ = on; }
  bool hasTabBar() const { return hasTabBar_; }
  void setHasTabBar(bool on) { hasTabBar_ = on; }

  // The parts (null until the view is loaded).
  KOVAboutBtnsView* viewBtns() const { return viewBtns_.get(); }
  plat::UIView* viewHeaderBg() const { return viewHeaderBg_.get(); }
  KOVSocialAccountsView* viewAC() const { return viewAC_.get(); }
  KOVAboutAppView* viewAppList() const { return viewAppList_.get(); }
  plat::UIScrollView* scContainer() const { return scContainer_.get(); }
  plat::UIImageView* imgHdView() const { return imgHdView_.get(); }
  plat::UINavigationBar* nvTopBar() const { return nvTopBar_.get(); }
  plat::UIButton* btnClose() const { return btnClose_.get(); }
  double tabH() const { return tabH_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

  // Lays the parts out for the view's shape, then matches the scroll offset.
  void arrangeElements();
  // The grid's entry animation and the panel's layout for the shape.
  void doAnimations();
  // In portrait the header scrolls away with the content; the panel
  // follows it until it reaches the top edge, where it docks.
  void scrollViewDidScroll(plat::UIScrollView& scrollView) override;

 private:
  bool isFormSheet() const;
  // The header picture over the header's size: stretched along its
  // gradient in a wide header, whole across the top of a tall one.
  void setHeaderPicture(double width, double height);
  double panelHeight() const;

  bool doNotShowBtnClose_ = false;
  bool doNotShowAsSheet_ = false;
  bool hasTabBar_ = false;
  double tabH_ = 0;
  std::shared_ptr<KOVAboutBtnsView> viewBtns_;
  std::shared_ptr<plat::UIView> viewHeaderBg_;
  std::shared_ptr<KOVSocialAccountsView> viewAC_;
  std::shared_ptr<KOVAboutAppView> viewAppList_;
  std::shared_ptr<plat::UIScrollView> scContainer_;
  std::shared_ptr<plat::UIImageView> imgHdView_, imgTitle_;
  std::shared_ptr<plat::UINavigationBar> nvTopBar_;
  std::unique_ptr<plat::UINavigationItem> barItem_;
  plat::Image headerPicture_;
  std::shared_ptr<plat::UIButton> btnClose_;
};
