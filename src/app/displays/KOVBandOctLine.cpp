/*
 * Builds the octave cells with the same tag scheme as the note strip, so that KOVBandLine's
 * highlight and cellAt work on them unchanged. A touch is stored in the shared settings first, and
 * the mark is then drawn from the stored value. The mode changes only the look of the mark, not
 * whether a touch is accepted.
 */
#include "app/displays/KOVBandOctLine.h"

#include "app/KOVSettings.h"
#include "app/displays/KOVBandLine.h"
#include "app/displays/KOVDisplayAssets.h"
#include "ui/UILabel.h"

KOVBandOctLine::KOVBandOctLine(const plat::CGRect& frame) : KOVTunerBase(frame) {
  const double w = frame.width(), h = frame.height(), u = w / kCells;
  view1_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, w, h});
  for (int32_t i = 0; i < kCells; ++i) {
    auto c = std::make_shared<plat::UIView>(plat::CGRect{i * u, 0, u - 1, h});
    c->setBackgroundColor(KOVPalette::kGrey);
    // highlight looks cells up by this base tag plus index, so the numbering must stay in step
    // with KOVBandLine.
    c->setTag(KOVBandLine::kFirstCellTag + i);
    c->setUserInteractionEnabled(false);
    auto label = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, u - 1, h});
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setTextColor(plat::Color::white(1));
    label->setBackgroundColor(plat::Color::clear());
    label->setText(std::to_string(i));
    c->addSubview(label);
    view1_->addSubview(c);
  }
  addSubview(view1_);
}

plat::UIView* KOVBandOctLine::cell(int32_t i) const {
  if (i < 0 || i >= kCells) return nullptr;
  return view1_->viewWithTag(KOVBandLine::kFirstCellTag + i);
}

void KOVBandOctLine::drawOct(int32_t octave) {
  const plat::UIView* c = cell(octave);
  // An octave outside the strip has no cell; the empty frame goes unused, as highlight clears the
  // old marks and returns.
  const plat::CGRect b = c != nullptr ? c->bounds() : plat::CGRect{};
  if (isManualMode_) {
    KOVBandLine::highlight(*view1_, kCells, octave, KOVBandLine::kBlue, b, false);
  } else {
    // The bottom fifth of the cell, in front of the label: a height of 50 gives a bar at y 40, 10
    // high.
    KOVBandLine::highlight(*view1_, kCells, octave, KOVBandLine::kGold,
                           {b.minX(), b.height() * 4 / 5, b.width(), b.height() / 5}, true);
  }
}

void KOVBandOctLine::chooseOctave(const plat::TouchSet& touches) {
  if (touches.empty()) return;
  const int32_t index = KOVBandLine::cellAt(touches.front()->locationInView(this).x, bounds().width(), kCells);
  KOVSettings::defaultSettings().setCurrentOct(index);
  currentOct_ = index;
  drawOct(KOVSettings::defaultSettings().currentOct());
}

void KOVBandOctLine::touchesBegan(const plat::TouchSet& touches, const plat::UIEvent&) { chooseOctave(touches); }

void KOVBandOctLine::touchesMoved(const plat::TouchSet& touches, const plat::UIEvent&) { chooseOctave(touches); }
