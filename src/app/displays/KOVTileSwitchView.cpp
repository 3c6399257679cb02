/*
 * Lays out the tile pictures and flies them between a shared parked spot and a grid. The
 * constructor parks them hidden, showSelections spreads them out and then highlights the stored
 * choice, and hideSelections gathers them and hides the view. Elements are found by tag, and the
 * selection itself lives in the settings, which highlightenSelection reads afresh on each call.
 */
#include "app/displays/KOVTileSwitchView.h"

#include "app/KOVSettings.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "services/BaseUtils.h"
#include "ui/UIScreen.h"

namespace {

// Matches the mode in either orientation.
bool isMode(plat::CGSize mode, double a, double b) {
  return (mode.width == a && mode.height == b) || (mode.width == b && mode.height == a);
}

}  // namespace

KOVTileSwitchView::KOVTileSwitchView(const plat::CGRect& frame) : plat::UIView(frame) {
  for (int32_t i = 0; i < kElements; ++i) {
    auto e = std::make_shared<KOVTileSwitchElements>(parkedFrame(bounds().width()));
    e->setTag(KOVTileSwitchElements::kFirstTag + i);
    e->setImage(i);
    e->setDelegate(this);
    addSubview(e);
  }
  setHidden(true);
}

plat::CGSize KOVTileSwitchView::elementSize() {
  const plat::CGSize mode = plat::UIScreen::mainScreen().currentModeSize();
  // These modes get elements at nine tenths of the usual size.
  if (isMode(mode, 640, 960) || isMode(mode, 320, 480)) return {165.6f, 72.0f};
  return {184, 80};
}

plat::CGSize KOVTileSwitchView::screenSize() {
  if (BaseUtils::isPad()) return {384, 512};
  return BaseUtils::isTallPhone() ? plat::CGSize{320, 568} : plat::CGSize{320, 480};
}

plat::CGRect KOVTileSwitchView::parkedFrame(double width) const {
  const plat::CGSize e = elementSize();
  return {width / 2 - e.width / 2, kParkedY, e.width, e.height};
}

// Landscape fills two columns of three rows, left to right; portrait stacks one column of six. On
// a 568 by 320 landscape screen with 184 by 80 elements, i = 3 is column 1, row 1, at x = 50 + 284
// = 334 and y of about 120.
plat::CGRect KOVTileSwitchView::gridFrame(int32_t i, bool landscape) {
  const plat::CGSize s = screenSize(), e = elementSize();
  const double w = landscape ? s.height : s.width, h = landscape ? s.width : s.height;
  if (landscape) {
    // i / 2 is an integer division that yields the row, so it must stay in its own brackets.
    return {(w / 2 - e.width) / 2 + (i % 2) * w / 2, (h / 3 - e.height) / 2 + (i / 2) * h / 3, e.width, e.height};
  }
  return {w / 2 - e.width / 2, (h / 6 - e.height) / 2 + i * h / 6, e.width, e.height};
}

KOVTileSwitchElements* KOVTileSwitchView::element(int32_t number) const {
  for (const auto& sub : subviews()) {
    if (sub->tag() == KOVTileSwitchElements::kFirstTag + number) return dynamic_cast<KOVTileSwitchElements*>(sub.get());
  }
  return nullptr;
}

void KOVTileSwitchView::showSelections(bool landscape) {
  const plat::CGSize s = screenSize();
  // Centred on the width of the requested orientation, not on the current bounds.
  const plat::CGRect parked = parkedFrame(landscape ? s.height : s.width);
  setHidden(false);
  plat::UIView::animateWithDuration(kFlyDuration, [&] {
    for (int32_t i = 0; i < kElements; ++i) element(i)->setFrame(parked);
  });
  // Delayed by the length of the first flight, so the elements gather at the parked spot before
  // they spread out.
  plat::UIView::animateWithDuration(
      kFlyDuration, kFlyDuration, plat::AnimationCurve::EaseInOut,
      [&] {
        for (int32_t i = 0; i < kElements; ++i) element(i)->setFrame(gridFrame(i, landscape));
      },
      [self = weak_from_this()](bool) {
        // Runs even if the flight was cut short, so the highlight is set either way.
        if (auto v = self.lock()) static_cast<KOVTileSwitchView&>(*v).highlightenSelection();
      });
}

void KOVTileSwitchView::hideSelections() {
  const plat::CGRect parked = parkedFrame(bounds().width());
  plat::UIView::animateWithDuration(
      kFlyDuration,
      [&] {
        for (int32_t i = 0; i < kElements; ++i) element(i)->setFrame(parked);
      },
      [self = weak_from_this()](bool finished) {
        // A flight that was interrupted, for instance by showing the chooser again, must not hide
        // the view.
        if (auto v = self.lock(); v && finished) v->setHidden(true);
      });
}

void KOVTileSwitchView::highlightenSelection() {
  const int64_t chosen = KOVSettings::defaultSettings().tilesIndex();
  // Every element is set, so the previous choice shrinks as the new one grows. An index that
  // matches no element leaves none highlighted.
  for (int32_t i = 0; i < kElements; ++i) element(i)->setSelected(i == chosen);
}
