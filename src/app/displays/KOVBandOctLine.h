#pragma once
// The octave band's strip: nine grey cells (tags 1000 + octave) reading 0
// to 8. The chosen octave is painted blue in manual mode and underlined in
// gold in quick mode; a touch or drag chooses the tone octave under it,
// kept within 0-8. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTunerBase.h"

class KOVBandOctLine : public KOVTunerBase {
 public:
  static constexpr int32_t kCells = 9;

  explicit KOVBandOctLine(const plat::CGRect& frame);

  void drawOct(int32_t octave);
  void touchesBegan(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesMoved(const plat::TouchSet& touches, const plat::UIEvent& event) override;

  plat::UIView* cell(int32_t i) const;
  bool isManualMode() const { return isManualMode_; }
  void setIsManualMode(bool manual) { isManualMode_ = manual; }
  int32_t currentOct() const { return currentOct_; }
  void setCurrentOct(int32_t octave) { currentOct_ = octave; }

 private:
  void chooseOctave(const plat::TouchSet& touches);

  std::shared_ptr<plat::UIView> view1_;
  bool isManualMode_ = false;
  int32_t currentOct_ = 0;
};
