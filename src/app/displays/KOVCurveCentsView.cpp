/*
 * Builds a row of number labels, sized so that neighbours do not collide, and a caption in the
 * space to their right. showCents first settles font_ from the current width, then addLabel
 * measures and places each number with it, so the font must be chosen before the first label is
 * added.
 */
#include "app/displays/KOVCurveCentsView.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/displays/KOVDisplayAssets.h"
#include "graphics/Text.h"
#include "ui/UILabel.h"

namespace {
const plat::Font kScaleFont{"Apple SD Gothic Neo", 11, false};
constexpr plat::Color kScaleText = plat::Color::rgb255(141, 142, 144);
}  // namespace

plat::UILabel* KOVCurveCentsView::addLabel(const std::string& text, float x) {
  const double width = plat::measureText(text, {font_}).width;
  // Full height and centred on x alone, so the numbers share one vertical centre. The superview
  // holds the label; the returned pointer does not own it.
  auto label = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, width, bounds().height()});
  label->setFont(font_);
  label->setText(text);
  label->setTextColor(kScaleText);
  label->setBackgroundColor(plat::Color::clear());
  label->setTextAlignment(plat::TextAlignment::Center);
  label->setCenter({x, label->center().y});
  addSubview(label);
  return label.get();
}

void KOVCurveCentsView::showCents() {
  // One unit is 5 cents, so a mark sits at (cents + 50) / 5 units: -40 at 2, 0 at 10.
  const float u = static_cast<float>(bounds().width()) / 20.0f;
  struct Mark {
    float units;
    const char* text;
  };
  static constexpr Mark marks[] = {{2, "-40"}, {4, "-30"}, {6, "-20"}, {8, "-10"}, {9, "-5"}, {10, "0"},
                                   {11, "5"},  {12, "10"}, {14, "20"}, {16, "30"}, {18, "40"}};
  // Neighbours keep a gap between them: on a narrow scale ("-10" and "-5"
  // are a twentieth of the width apart) the labels take a smaller size.
  constexpr double kGap = 3;
  double scale = 1;
  for (size_t i = 0; i + 1 < std::size(marks); ++i) {
    // Centred neighbours take up half of each width between their centres. At width 300, u is 15
    // and "-10" to "-5" leaves 15 - 3 = 12 points; if they need 13, scale becomes 12/13.
    const double half = (plat::measureText(marks[i].text, {kScaleFont}).width +
                         plat::measureText(marks[i + 1].text, {kScaleFont}).width) / 2;
    scale = std::min(scale, ((marks[i + 1].units - marks[i].units) * u - kGap) / half);
  }
  font_ = kScaleFont;
  // Rounded down to half points, so 11 * 12/13 = 10.15 gives 10. The lower limit wins over the gap
  // on very narrow scales.
  font_.size = std::max(kScaleFont.size * kLabelMinimumScale, std::floor(kScaleFont.size * scale * 2) / 2);
  plat::UILabel* last = nullptr;
  for (const Mark& m : marks) last = addLabel(m.text, m.units * u);
  const double left = last->frame().maxX();
  auto cents = std::make_shared<plat::UILabel>(plat::CGRect{left, 0, bounds().width() - left, bounds().height()});
  cents->setFont(font_);
  cents->setText("Cents");
  cents->setTextColor(kScaleText);
  cents->setTextAlignment(plat::TextAlignment::Center);
  cents->setAdjustsFontSizeToFitWidth(true);
  addSubview(cents);
}
