/*
 * Lays out a caption, a number and its unit, then rewrites only the number on each update.
 */
#include "app/displays/KOVHToneFreqView.h"

#include "app/displays/KOVDisplayAssets.h"
#include "foundation/Format.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kText = plat::Color::white(1);
constexpr plat::Color kDim = plat::Color::white(0.68);
constexpr const char* kFace = "Hero";

}  // namespace

KOVHToneFreqView::KOVHToneFreqView() : plat::UIView(plat::CGRect{0, 0, 140, 76}) {
  using A = plat::TextAlignment;
  KOVAddLabel(*this, {8, 6, 124, 14}, kKOVPlainLabelSize, A::Left, kDim, "TONE")->setTag(1002);
  KOVAddLabel(*this, {8, 24, 92, 32}, kKOVPlainLabelSize, A::Right, kText)->setTag(1000);
  KOVAddLabel(*this, {104, 31, 32, 22}, kKOVPlainLabelSize, A::Left, kDim, "Hz")->setTag(1001);
  // Comes last, since it styles only labels that already exist; it replaces the Helvetica font
  // KOVAddLabel() gave them.
  awakeFromNib();
}

void KOVHToneFreqView::awakeFromNib() {
  for (const auto& sub : subviews()) {
    auto* label = dynamic_cast<plat::UILabel*>(sub.get());
    // Subviews of other kinds are passed over, and labels with other tags keep their font.
    if (label == nullptr) continue;
    const int64_t tag = label->tag();
    if (tag == 1000) label->setFont({kFace, 24, false});
    if (tag == 1001) label->setFont({kFace, 17, false});
    if (tag == 1002) label->setFont({kFace, 10, false});
  }
}

void KOVHToneFreqView::updateInformationWithFreq(float toneFrequency) {
  // One decimal is kept even for whole values, so 440 shows as "440.0". Without a label of this
  // tag nothing happens.
  if (plat::UILabel* l = KOVLabelWithTag(*this, 1000)) l->setText(plat::format("%2.1f", toneFrequency));
}
