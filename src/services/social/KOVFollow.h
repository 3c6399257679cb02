#pragma once
// The follow screen's presenter (one shared): it puts a new screen into a
// view with a bouncing zoom (to 1.1, back to 0.9, then 1.0, each at the
// default animation length, alpha coming up with the first), then gives
// the e-mail field the focus. It keeps the screen it showed, with its
// view, until the next one replaces them. Main thread only.

#include <memory>

namespace plat {
class UIView;
}  // namespace plat
class KOVFollowViewController;

class KOVFollow {
 public:
  static constexpr double kFirstScale = 1.1, kSecondScale = 0.9, kStartScale = 0.01;

  static KOVFollow& current();

  void showFollowViewIn(plat::UIView& view);
  void stepTwo();
  void stepThree();

  const std::shared_ptr<plat::UIView>& followView() const { return followView_; }
  const std::shared_ptr<KOVFollowViewController>& vc() const { return vc_; }

 private:
  KOVFollow() = default;
  // Animates the shown screen to the scale, fully opaque, then takes the step.
  void zoomTo(double scale, void (KOVFollow::*next)());
  std::shared_ptr<plat::UIView> followView_;
  std::shared_ptr<KOVFollowViewController> vc_;
};
