#pragma once
// The landscape tone header with a button per wave form, the views tagged
// 1000 + the settings model's wave-form index, in a column 45 points apart;
// the chosen one is blue and 10 points wider. A tap stores the wave form
// and posts kSettingChanged; the screen answers with selectTone. Main
// thread only.

#include <cstdint>

#include "app/displays/KOVDisplayAssets.h"
#include "graphics/Color.h"
#include "ui/UIView.h"

namespace plat {
class UIGestureRecognizer;
}

class KOVHToneToneView : public plat::UIView {
 public:
  static constexpr int64_t kFirstButtonTag = 1000;
  static constexpr int32_t kWaveForms = 4;
  static constexpr plat::Color kChosen = KOVPalette::kBlue;
  static constexpr plat::Color kOther = KOVPalette::kGrey;

  // Builds its caption and buttons in code (122 x 215 points), then awakeFromNib.
  KOVHToneToneView();
  // Fonts, the buttons' taps, and the stored wave form shown.
  void awakeFromNib();
  void tapped(plat::UIGestureRecognizer& recognizer);
  // Any value outside 0-3 leaves every button grey.
  void selectTone(int32_t waveForm);
};
