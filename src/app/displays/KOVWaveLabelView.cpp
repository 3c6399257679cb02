#include "app/displays/KOVWaveLabelView.h"

#include <algorithm>
#include <string>

#include "app/PListUtils.h"
#include "app/displays/KOVDisplayAssets.h"
#include "foundation/Format.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Text.h"
#include "services/BaseUtils.h"
#include "ui/UIScreen.h"

namespace {

constexpr plat::Color kMarker = plat::Color::rgb255(248, 105, 1);
// The height of the grid's frequency labels (Helvetica 10) at its top.
constexpr double kAxisLabelRow = 12;

}  // namespace

std::shared_ptr<KOVWaveLabelView> KOVWaveLabelView::decoded(const plat::CGRect& frame) {
  auto view = std::make_shared<KOVWaveLabelView>(frame);
  view->setContentScaleFactor(plat::UIScreen::mainScreen().scale());
  if (BaseUtils::isPad()) BaseUtils::LoadForIPad(*view);
  view->setUserInteractionEnabled(false);
  view->initWidth_ = static_cast<float>(view->bounds().width());
  return view;
}

void KOVWaveLabelView::updateNote(int32_t note, int32_t oct, float freq, float cent, float pos) {
  note_ = note;
  oct_ = oct;
  freq_ = freq;
  cent_ = cent;
  pos_ = pos;
  // The marker comes in the drawer's points; a label laid out wider than
  // its drawer stretches it to its own width.
  // On a tablet the label lies over the drawer, whose picture is stretched
  // from its decoded width (this label's too) to its frame's.
  if (BaseUtils::isPad() && initWidth_ > 0) pos_ = pos_ * static_cast<float>(bounds().width()) / initWidth_;
  if (BaseUtils::isTallPhone() && initWidth_ == 474) pos_ = pos_ * 568 / 480;
  setNeedsDisplay();
}

std::string KOVWaveLabelView::noteText(int32_t note, int32_t oct) {
  return plat::format("%s%s%d", PListUtils::getCurrentNoteString(note).value_or("").c_str(),
                      PListUtils::getCurrentSharpString(note).value_or("").c_str(), oct);
}

std::string KOVWaveLabelView::freqText() const { return plat::format("%1.1fHz", static_cast<double>(freq_)); }

std::string KOVWaveLabelView::centText() const { return KOVCentText(static_cast<double>(cent_)) + "Cent"; }

void KOVWaveLabelView::setShowsReadings(bool freq, bool cent) {
  if (freq == showsFreq_ && cent == showsCent_) return;
  showsFreq_ = freq;
  showsCent_ = cent;
  setNeedsDisplay();
}

void KOVWaveLabelView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) {
  if (note_ > 12) return;
  ctx.saveGState();
  ctx.setFillColor(kMarker);
  ctx.setStrokeColor(kMarker);
  double x = std::clamp(static_cast<double>(pos_), 0.0, rect.width()) + 5;
  if (pos_ < 0) x += 5;
  // Under the grid's row of axis labels, which would otherwise run into
  // the note ("30E 4400").
  const double top = kAxisLabelRow;
  ctx.drawText(noteText(), {x, top, 50, 50}, {{"Helvetica", 14, false}}, kMarker);
  if (showsFreq_) ctx.drawText(freqText(), {x, top + 20, 50, 50}, {{"Helvetica", 10, false}}, kMarker);
  if (showsCent_) ctx.drawText(centText(), {x, top + 30, 50, 50}, {{"Helvetica", 10, false}}, kMarker);
  ctx.setLineWidth(0.5);
  ctx.beginPath();
  if (pos_ < 0) {
    ctx.moveTo(0, 15);
    ctx.addLineTo(5, 10);
    ctx.addLineTo(5, 20);
    ctx.closePath();
    ctx.fillPath();
  } else {
    ctx.moveTo(pos_, 0);
    ctx.addLineTo(pos_, rect.height());
    ctx.strokePath();
  }
  ctx.restoreGState();
}
