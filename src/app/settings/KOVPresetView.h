#pragma once
// The preset card: "PRESET SETTINGS" over five rows of caption and value
// (concert A, temperament, transposition, needle damping, wave), read from
// the settings once, when the card is made; the settings screen makes a new
// card whenever its table asks for one. The promotion box some presets
// carry is not shown.

#include <memory>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Text.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"

class KOVPresetView final : public plat::UIView {
 public:
  static constexpr plat::Color kAccent = plat::kTintColor;
  static constexpr plat::Color kCaptionGrey = plat::Color::rgb255(106, 106, 108);

  explicit KOVPresetView(const plat::CGRect& frame);

  // Each adds one label to the inner view, at y, one line high: centred
  // and right edge on the centre line, sized to its text; left edge 20
  // points right of it, right edge 10 points inside the card's, where the
  // label cuts a longer text (a name may be any length).
  std::shared_ptr<plat::UILabel> addLabelAtMiddle(const std::string& text, double y, const plat::Color& color,
                                                  const plat::Font& font);
  std::shared_ptr<plat::UILabel> addLabelAtLeft(const std::string& text, double y, const plat::Color& color,
                                                const plat::Font& font);
  std::shared_ptr<plat::UILabel> addLabelAtRight(const std::string& text, double y, const plat::Color& color,
                                                 const plat::Font& font);

  // The text shown for a damping step.
  static std::string dampingName(int64_t step);

  plat::UIView& innerView() { return *view_; }
  void layoutSubviews() override;

 private:
  static constexpr double kValueGap = 20, kEdgeMargin = 10;
  void build();
  double valueWidth() const;
  std::shared_ptr<plat::UIView> view_;
  std::vector<std::shared_ptr<plat::UILabel>> values_;
};
