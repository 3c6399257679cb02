/*
 * Hands the mode and tuning results to one octave strip, comparing its octave with the stored one
 * on each result.
 */
#include "app/displays/KOVBandOctView.h"

#include "app/KOVSettings.h"
#include "app/displays/KOVBandOctLine.h"

KOVBandOctView::KOVBandOctView(const plat::CGRect& frame) : plat::UIView(frame) {
  viewP_ = std::make_shared<KOVBandOctLine>(plat::CGRect{0, 0, frame.width(), frame.height()});
  addSubview(viewP_);
}

void KOVBandOctView::setIsManualMode(bool manual) {
  viewP_->setIsManualMode(manual);
  isManualMode_ = manual;
  // Must follow the strip's own mode change, since drawOct picks its colour and shape from that
  // flag.
  viewP_->drawOct(KOVSettings::defaultSettings().currentOct());
}

void KOVBandOctView::updateInformationWithFreq(TuningRST result) {
  if (!isManualMode_) viewP_->drawOct(result.octave);
  const int32_t stored = KOVSettings::defaultSettings().currentOct();
  if (viewP_->currentOct() != stored) {
    viewP_->setCurrentOct(stored);
    viewP_->drawOct(stored);
  }
}
