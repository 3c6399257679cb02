#include "app/displays/KOVCurveCentsView.h"

#include "graphics/Text.h"
#include "ui/UILabel.h"

namespace {
const plat::Font kScaleFont{"Apple SD Gothic Neo", 11, false};
constexpr plat::Color kScaleText = plat::Color::rgb255(141, 142, 144);
}  // namespace

plat::UILabel* KOVCurveCentsView::addLabel(const std::string& text, float x) {
  const double width = plat::measureText(text, {kScaleFont}).width;
  auto label = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, width, bounds().height()});
  label->setFont(kScaleFont);
  label->setText(text);
  label->setTextColor(kScaleText);
  label->setBackgroundColor(plat::Color::clear());
  label->setTextAlignment(plat::TextAlignment::Center);
  label->setCenter({x, label->center().y});
  addSubview(label);
  return label.get();
}

void KOVCurveCentsView::showCents() {
  const float u = static_cast<float>(bounds().width()) / 20.0f;
  struct Mark {
    float units;
    const char* text;
  };
  static constexpr Mark marks[] = {{2, "-40"}, {4, "-30"}, {6, "-20"}, {8, "-10"}, {9, "-5"}, {10, "0"},
                                   {11, "5"},  {12, "10"}, {14, "20"}, {16, "30"}, {18, "40"}};
  plat::UILabel* last = nullptr;
  for (const Mark& m : marks) last = addLabel(m.text, m.units * u);
  const double left = last->frame().maxX();
  auto cents = std::make_shared<plat::UILabel>(plat::CGRect{left, 0, bounds().width() - left, bounds().height()});
  cents->setFont(kScaleFont);
  cents->setText("Cents");
  cents->setTextColor(kScaleText);
  cents->setTextAlignment(plat::TextAlignment::Center);
  cents->setAdjustsFontSizeToFitWidth(true);
  addSubview(cents);
}
