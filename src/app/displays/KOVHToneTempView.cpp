/*
 * Stacks three tagged lines and refills them with the tuning settings on each update.
 */
#include "app/displays/KOVHToneTempView.h"

#include "app/PListUtils.h"
#include "app/displays/KOVDisplayAssets.h"
#include "foundation/Format.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kTempDim = plat::Color::white(0.68);
constexpr const char* kTempFace = "Hero";

}  // namespace

KOVHToneTempView::KOVHToneTempView() : plat::UIView(plat::CGRect{0, 0, 140, 76}) {
  for (int64_t i = 0; i < 3; ++i) {
    // The rows start at y 8, 30 and 52 and carry the tags 1000, 1001 and 1002, by which the update
    // finds them.
    KOVAddLabel(*this, {8, 8 + 22.0 * i, 124, 18}, kKOVPlainLabelSize, plat::TextAlignment::Left, kTempDim)
        ->setTag(1000 + i);
  }
  // Runs after the loop so that the labels are there to receive their font.
  awakeFromNib();
}

void KOVHToneTempView::awakeFromNib() {
  for (const auto& sub : subviews()) {
    auto* label = dynamic_cast<plat::UILabel*>(sub.get());
    if (label != nullptr && label->tag() >= 1000 && label->tag() <= 1002) label->setFont({kTempFace, 12, false});
  }
}

void KOVHToneTempView::updateInformationWithFreq(TuningRST, float a4, const std::string& temperament,
                                                 int32_t transposition) {
  if (plat::UILabel* l = KOVLabelWithTag(*this, 1000)) l->setText(plat::format("A4 = %2.1f", a4));
  if (plat::UILabel* l = KOVLabelWithTag(*this, 1001)) l->setText(temperament);
  if (plat::UILabel* l = KOVLabelWithTag(*this, 1002)) {
    // The lookup index is shifted by 6, so a transposition of -6 asks for entry 0 and 0 asks for
    // entry 6. When no string is found, the line reads just "Trans = ".
    l->setText("Trans = " + PListUtils::getTransString(transposition + 6).value_or(""));
  }
}
