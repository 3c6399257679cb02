/*
 * Shows one tile picture that can be tapped and drawn enlarged. A tap runs selectTile, which
 * stores the choice, has the enclosing chooser refresh its highlights and posts the notification
 * after a delay, so the bounce can be seen first. The chooser in turn calls setSelected on its
 * elements.
 */
#include "app/displays/KOVTileSwitchElements.h"

#include <string>

#include "app/KOVSettings.h"
#include "app/displays/KOVTileSwitchView.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"

namespace {
constexpr double kBounceDuration = 0.2;
}

KOVTileSwitchElements::KOVTileSwitchElements(const plat::CGRect& frame) : plat::UIView(frame) {
  auto button = std::make_shared<plat::UIButton>(bounds());
  button->addTarget(this, [this](plat::UIControl&) { selectTile(); }, plat::kControlEventTouchUpInside);
  addSubview(button);
  imgView_ = std::make_shared<plat::UIImageView>(bounds());
  imgView_->setContentMode(plat::ContentMode::ScaleAspectFit);
  imgView_->setUserInteractionEnabled(false);  // touches go to the button
  addSubview(imgView_);
}

void KOVTileSwitchElements::setImage(int32_t number) {
  imgView_->setImage(plat::imageNamed("img_tile" + std::to_string(number)));
}

void KOVTileSwitchElements::setSelected(bool on) {
  selected_ = on;
  if (!on) {
    plat::UIView::animateWithDuration(kBounceDuration, [this] { setTransform(plat::CGAffineTransform::identity()); });
    return;
  }
  // The depth part of the bounce has nothing to show in a flat view.
  plat::UIView::animateWithDuration(
      kBounceDuration, [this] { setTransform(plat::CGAffineTransform::makeScale(1.25, 1.25)); },
      [self = weak_from_this()](bool finished) {
        auto v = self.lock();
        // An interrupted bounce must not apply its resting scale over a newer transform, such as
        // the return to normal size.
        if (!finished || !v) return;
        plat::UIView::beginAnimations();
        v->setTransform(plat::CGAffineTransform::makeScale(1.2, 1.2));
        plat::UIView::commitAnimations();
      });
}

void KOVTileSwitchElements::selectTile() {
  // Stored first, because highlightenSelection reads the choice back from the settings.
  KOVSettings::defaultSettings().setTilesIndex(tag() - kFirstTag);
  if (auto* chooser = dynamic_cast<KOVTileSwitchView*>(superview())) chooser->highlightenSelection();
  // The callback captures nothing, so it can fire after this element is gone. Each tap schedules
  // its own post.
  plat::Timer::schedule(kChooseDelay, false, [](plat::Timer&) { tileChoosed(); });
}

void KOVTileSwitchElements::tileChoosed() { plat::NotificationCenter::defaultCenter().post(kTileSwitchChoosed); }
