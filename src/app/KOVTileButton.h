#pragma once
// A mode button of the main screen's portrait layout: a colour stripe
// along one edge (15 % of the height) and a centred label in the stripe's
// colour. Selected, the stripe fills the button and the label takes its own
// colour. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/UIButton.h"

namespace plat {
class UILabel;
}

class KOVTileButton : public plat::UIButton {
 public:
  // orientation 1 puts the stripe along the bottom edge, anything else
  // along the top.
  KOVTileButton(const plat::CGRect& frame, const plat::Color& color, const std::string& text,
                const plat::Color& selectedLabelColor, int32_t orientation);

  // Fills or reduces the stripe, animated.
  void setSelected(bool on);

  plat::UIView* viewBGColor() const { return viewBGColor_.get(); }
  plat::UILabel* lblTxt() const { return lblTxt_.get(); }
  // The stripe's frame at the edge for a button `height` points high.
  plat::CGRect stripeFrame(double height) const;

 private:
  std::shared_ptr<plat::UIView> viewBGColor_;
  std::shared_ptr<plat::UILabel> lblTxt_;
  int32_t mOrientation_;
  plat::Color mLblColor_;
  plat::Color color_;
};
