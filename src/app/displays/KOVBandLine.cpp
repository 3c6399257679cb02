/*
 * Builds a row of tagged cells in one container view and finds them again by tag. A touch becomes
 * a cell index, goes into the shared settings, and the highlight is drawn from the value read
 * back. The static cellAt and highlight work only on what they are given, so the octave strip uses
 * them too. Scrolling adds differences to the cells' centres, so those centres and the last note
 * and cents must change together.
 */
#include "app/displays/KOVBandLine.h"

#include <algorithm>
#include <cmath>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "ui/UILabel.h"

KOVBandLine::KOVBandLine(const plat::CGRect& frame) : plat::UIView(frame) {
  const double w = frame.width(), h = frame.height(), u = w / kCells;
  view1_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, w, h});
  for (int32_t i = 0; i < kCells; ++i) {
    // One point narrower than its share, which leaves a gap between neighbours.
    auto c = std::make_shared<plat::UIView>(plat::CGRect{i * u, 0, u - 1, h});
    c->setBackgroundColor(plat::Color::white(1));
    c->setTag(kFirstCellTag + i);
    c->setUserInteractionEnabled(false);
    auto label = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, u - 1, h});
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setBackgroundColor(plat::Color::clear());
    label->setFont({"Hero", 16, false});
    label->setAdjustsFontSizeToFitWidth(true);
    label->setTextColor(plat::Color::white(0.2));
    c->addSubview(label);
    view1_->addSubview(c);
  }
  setNames();
  position1_ = {w - view1_->frame().width() / 2, view1_->frame().height() / 2};
  view1_->setCenter(position1_);
  addSubview(view1_);
}

plat::UIView* KOVBandLine::cell(int32_t i) const {
  if (i < 0 || i >= kCells) return nullptr;
  return view1_->viewWithTag(kFirstCellTag + i);
}

void KOVBandLine::setNames() {
  for (int32_t i = 0; i < kCells; ++i) {
    // The label is the cell's last subview; a highlight lies behind it.
    auto* label = dynamic_cast<plat::UILabel*>(cell(i)->subviews().back().get());
    if (label == nullptr) continue;
    label->setText(PListUtils::getCurrentNoteString(i).value_or("") + PListUtils::getCurrentSharpString(i).value_or(""));
  }
}

void KOVBandLine::highlight(plat::UIView& strip, int32_t cells, int32_t on, const plat::Color& color,
                            const plat::CGRect& frame, bool onTop) {
  for (int32_t i = 0; i < cells; ++i) {
    plat::UIView* c = strip.viewWithTag(kFirstCellTag + i);
    if (c == nullptr) continue;
    // Matches are collected first because removing a subview changes the list being walked.
    std::vector<std::shared_ptr<plat::UIView>> old;
    for (const auto& sub : c->subviews()) {
      if (sub->tag() == kHighlightTag) old.push_back(sub);
    }
    for (const auto& sub : old) sub->removeFromSuperview();
  }
  // An index outside the strip, such as -1, ends here with the old highlights already cleared.
  plat::UIView* c = on >= 0 && on < cells ? strip.viewWithTag(kFirstCellTag + on) : nullptr;
  if (c == nullptr) return;
  auto mark = std::make_shared<plat::UIView>(frame);
  mark->setBackgroundColor(color);
  mark->setTag(kHighlightTag);
  mark->setUserInteractionEnabled(false);
  c->addSubview(mark);
  if (!onTop) c->sendSubviewToBack(mark.get());
}

void KOVBandLine::drawNote(int32_t n) {
  const plat::UIView* c = cell(n);
  // The mark must go behind the label: setNames takes the last subview as the label.
  highlight(*view1_, kCells, isManualMode_ ? n : -1, kBlue, c != nullptr ? c->bounds() : plat::CGRect{}, false);
}

int32_t KOVBandLine::cellAt(double x, double width, int32_t cells) {
  if (width <= 0) return 0;
  // Clamping before the cast keeps a far-off x within int32_t. With width 240 and 12 cells, x 50
  // gives 2.5 and cell 2; x 240 gives 12, then 11.
  const auto index = static_cast<int32_t>(std::trunc(std::clamp(x / (width / cells), -1.0, double(cells))));
  // A drag beyond either end keeps the end cell, so the tone never reads
  // outside its notes or octaves.
  return std::clamp(index, 0, cells - 1);
}

void KOVBandLine::chooseNote(const plat::TouchSet& touches) {
  if (touches.empty()) return;
  const int32_t index = cellAt(touches.front()->locationInView(this).x, bounds().width(), kCells);
  KOVSettings::defaultSettings().setCurrentNote(index);
  currentNote_ = index;
  drawNote(KOVSettings::defaultSettings().currentNote());
}

void KOVBandLine::touchesBegan(const plat::TouchSet& touches, const plat::UIEvent&) { chooseNote(touches); }

void KOVBandLine::touchesMoved(const plat::TouchSet& touches, const plat::UIEvent&) { chooseNote(touches); }

void KOVBandLine::moveToNote(int32_t note, float cent) {
  // Distance in cells since the last call; the first call measures from note 1. Going from there
  // to note 3 at 50 cents gives 2.5, a shift of 50 points left when w is 240.
  const float delta = (static_cast<float>(note) + cent / 100) - static_cast<float>(lastNote_) - lastCent_ / 100;
  const double w = bounds().width(), shift = delta * w / kCells;
  for (int32_t i = 0; i < kCells; ++i) {
    plat::UIView* c = cell(i);
    plat::UIView::animateWithDuration(0.2, [&] {
      double x = c->center().x - shift;
      // A cell more than a twelfth of the width past an end re-enters at the other. With w 240, a
      // centre of 9.5 shifted by 50 becomes -40.5, then 199.5.
      if (x > w * 13 / 12) x -= w;
      if (x < -w / 12) x += w;
      c->setCenter({x, c->center().y});
    });
  }
  lastNote_ = note;
  lastCent_ = cent;
}
