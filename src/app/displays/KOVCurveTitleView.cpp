#include "app/displays/KOVCurveTitleView.h"

#include "app/KOVSettings.h"
#include "app/displays/KOVNoteViewController.h"
#include "graphics/GraphicsContext.h"

namespace {
// Shared by every title view (main thread).
bool gLive = false;
int32_t gZone = 0;
}  // namespace

bool KOVCurveTitleView::live() { return gLive; }
int32_t KOVCurveTitleView::zone() { return gZone; }

void KOVCurveTitleView::resetState() {
  gLive = false;
  gZone = 0;
}

void KOVCurveTitleView::awakeFromNib() { gLive = true; }

int32_t KOVCurveTitleView::draw(bool live) {
  const int32_t drawn = gZone;
  gLive = live;
  if (live) {
    setAlpha(1);
    setNeedsDisplay();
    // The redraw will light this result's slot; its zone is known now, so
    // the lag does not depend on when (or whether) the strip is drawn.
    gZone = zoneOf(slotFor(KOVSettings::defaultSettings().tunerResult().cent));
  } else {
    KOVNoteViewController::fade({this}, KOVNoteViewController::kFadedAlpha, KOVNoteViewController::kFadeDelay);
  }
  return drawn;
}

int32_t KOVCurveTitleView::slotFor(float cent) {
  if (cent < -40) return 0;
  if (cent < -30) return 1;
  if (cent < -20) return 2;
  if (cent < -5) return 3;
  if (cent < 0) return 4;
  if (cent <= 5) return 5;
  if (cent < 20) return 6;
  if (cent < 30) return 7;
  if (cent < 40) return 8;
  return 9;
}

int32_t KOVCurveTitleView::zoneOf(int32_t slot) {
  if (slot == 4 || slot == 5) return 0;
  if (slot == 3 || slot == 6) return 1;
  return 2;
}

plat::Color KOVCurveTitleView::getColor(int32_t index) {
  static constexpr plat::Color kZoneColors[] = {KOVNoteViewController::kGreen, KOVNoteViewController::kAmber,
                                                KOVNoteViewController::kRed};
  return kZoneColors[zoneOf(index)].withAlpha(gLive ? 1.0 : 0.5);
}

void KOVCurveTitleView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  if (!gLive) return;
  const int32_t slot = slotFor(KOVSettings::defaultSettings().tunerResult().cent);
  gZone = zoneOf(slot);
  if (slot != 4 && slot != 5) {
    drawArrow(ctx, slot);
    return;
  }
  // The two middle slots as one ribbon with a notch at either end.
  const double a = getArrowWidth(), h = bounds().height();
  const double l = getArrowLeftX(4) - a, r = getArrowRightX(5) + 2 * a;
  ctx.beginPath();
  ctx.moveTo(l, 0);
  ctx.addLineTo(r, 0);
  ctx.addLineTo(r - a, h / 2);
  ctx.addLineTo(r, h);
  ctx.addLineTo(l, h);
  ctx.addLineTo(l + a, h / 2);
  ctx.closePath();
  ctx.setFillColor(getColor(slot));
  ctx.fillPath();
}
