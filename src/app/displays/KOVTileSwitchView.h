#pragma once
// The tile chooser: six pictures, one per tile kind (tags 100 to 105 in the
// order of the tile numbers: needle, coarse, strobe, curve, spectrum,
// spectrogram). Opening flies them in from above into a column (portrait)
// or a grid of two columns (landscape) and enlarges the current tile's;
// closing parks them above the view again. Closed, the chooser is hidden,
// so it takes no touches from the views below. Main thread only.

#include <cstdint>

#include "graphics/Geometry.h"
#include "ui/UIView.h"

class KOVTileSwitchElements;

class KOVTileSwitchView : public plat::UIView {
 public:
  static constexpr int32_t kElements = 6;
  static constexpr double kFlyDuration = 0.3;
  static constexpr double kParkedY = -200;

  explicit KOVTileSwitchView(const plat::CGRect& frame);

  void showSelections(bool landscape);
  void hideSelections();
  // Enlarges the element of the settings' tile index, none when out of range.
  void highlightenSelection();

  KOVTileSwitchElements* element(int32_t number) const;
  // An element's size: smaller on a 3.5-inch phone.
  static plat::CGSize elementSize();
  // The screen's short and long sides as the layout sees them.
  static plat::CGSize screenSize();
  // Where element `number` settles, as its untransformed frame.
  static plat::CGRect gridFrame(int32_t number, bool landscape);

 private:
  plat::CGRect parkedFrame(double width) const;
};
