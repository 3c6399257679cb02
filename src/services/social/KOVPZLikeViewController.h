#pragma once
// The like screen: the maker's Plaza page's Like button (a PlazaLikeView)
// with a profile picture and a line of text, a spinner until the button is
// drawn and a close button. When the button asks for a login the screen
// opens a Plaza session, kept as the social object's pzSession, and
// reloads the button at each of its state changes. A like closes the
// screen and then tells the delegate; an error stops the spinner and tells
// the delegate, and the screen stays. Every close tells the delegate, ends
// the session, clears its stored token and forgets it, so the next visit
// starts logged out. Main thread only.

#include <memory>

#include "services/social/PlazaLikeView.h"
#include "ui/UIViewController.h"

namespace plat {
class UIActivityIndicatorView;
class UIButton;
class UILabel;
}  // namespace plat
class KOVPZLikeViewControllerDelegate;

class KOVPZLikeViewController : public plat::UIViewController, public PlazaLikeViewDelegate {
 public:
  static constexpr const char* kPlazaPage = "https://www.plaza.invalid/zelvotuner";
  static constexpr const char* kLikeText = "Like Zelvo on Plaza for news of updates and tuning tips.";

  static std::shared_ptr<KOVPZLikeViewController> kovPZLikeViewController();
  // Makes the social object's Plaza following open this screen.
  static void registerForPlazaFollowing();

  KOVPZLikeViewController();
  ~KOVPZLikeViewController() override;

  void dismissSelf();

  void loadView() override;
  void viewDidLoad() override;

  // Like view delegate.
  void plazaLikeViewRequiresLogin(PlazaLikeView& view) override;
  void plazaLikeViewDidRender(PlazaLikeView& view) override;
  void plazaLikeView(PlazaLikeView& view, const plat::Error& error) override;
  void plazaLikeViewDidLike(PlazaLikeView& view) override;
  void plazaLikeViewDidUnlike(PlazaLikeView&) override {}

  // Outlets: null until the view is loaded.
  PlazaLikeView* plazaLikeView() const { return plazaLikeView_.get(); }
  plat::UIView* viewContent() const { return viewContent_.get(); }
  plat::UIView* imgPf() const { return imgPf_.get(); }
  plat::UILabel* lblLike() const { return lblLike_.get(); }
  plat::UIActivityIndicatorView* indicator() const { return indicator_.get(); }
  plat::UIButton* btnClose() const { return btnClose_.get(); }

  // Not owned.
  KOVPZLikeViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(KOVPZLikeViewControllerDelegate* delegate) { delegate_ = delegate; }

 private:
  std::shared_ptr<PlazaLikeView> plazaLikeView_;
  std::shared_ptr<plat::UIView> viewContent_, imgPf_;
  std::shared_ptr<plat::UILabel> lblLike_;
  std::shared_ptr<plat::UIActivityIndicatorView> indicator_;
  std::shared_ptr<plat::UIButton> btnClose_;
  KOVPZLikeViewControllerDelegate* delegate_ = nullptr;
};
