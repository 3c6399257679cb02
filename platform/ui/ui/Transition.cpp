/*
 * Covers a view with a snapshot of itself and animates that away; an empty view is left alone.
 */
#include "ui/Transition.h"

#include <memory>

#include "ui/UIImageView.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace plat {

void crossFade(UIView& view, double duration) {
  const CGRect b = view.bounds();
  if (b.isEmpty()) return;
  // Drawn before the picture becomes a subview, so the snapshot can't include it.
  auto before = std::make_shared<UIImageView>(snapshotView(view, UIScreen::mainScreen().scale()));
  before->setFrame(b);
  before->setUserInteractionEnabled(false);
  view.addSubview(before);
  // Weak, so a picture already gone when the fade ends is passed over.
  std::weak_ptr<UIView> weak = before;
  UIView::animateWithDuration(
      duration, [&before] { before->setAlpha(0); },
      [weak](bool) {
        if (std::shared_ptr<UIView> picture = weak.lock()) picture->removeFromSuperview();
      });
}

}  // namespace plat
