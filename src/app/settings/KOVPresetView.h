#pragma once
// The preset card: "PRESET SETTINGS" over five rows of caption and value
// (concert A, temperament, transposition, needle damping, wave), read from
// the settings once, when the card is made; the settings screen makes a new
// card whenever its table asks for one. The promotion box some presets
// carry is not shown.

#include <memory>
#include <string>

#include "graphics/Color.h"
#include "graphics/Text.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"

class KOVPresetView final : public plat::UIView {
 public:
  static constexpr plat::Color kAccent = plat::kTintColor;
  static constexpr plat::Color kCaptionGrey = plat::Color::rgb255(106, 106, 108);

  explicit KOVPresetView(const plat::CGRect& frame);

  // Each adds one label to the inner view, at y, sized to its text: centred;
  // right edge on the centre line; left edge 20 points right of it.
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
  void build();
  std::shared_ptr<plat::UIView> view_;
};
