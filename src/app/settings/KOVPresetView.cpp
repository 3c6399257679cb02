/*
 * Lays out a card of labels around a vertical centre line and refits the values when the width
 * changes. The constructor runs build once; it stacks a heading and the caption and value rows
 * downwards, moving y on by the height of the label just placed. Value labels are also kept in
 * values_, so that layoutSubviews can resize them without rebuilding the card.
 */
#include "app/settings/KOVPresetView.h"

#include <algorithm>
#include <cstdio>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVSettingsLook.h"

KOVPresetView::KOVPresetView(const plat::CGRect& frame)
    : plat::UIView(frame), view_(std::make_shared<plat::UIView>(plat::CGRect{{0, 0}, frame.size})) {
  addSubview(view_);
  // Must follow the creation of view_, because the labels are placed by its bounds and added to
  // it.
  build();
}

void KOVPresetView::layoutSubviews() {
  // The inner view keeps its height and side margins; it follows the width.
  const plat::CGRect b = bounds();
  const plat::CGRect f = view_->frame();
  view_->setFrame({f.minX(), f.minY(), b.width(), f.height()});
  // A value ends at the card's edge, where its label cuts a long one.
  for (const auto& label : values_) {
    const plat::CGRect v = label->frame();
    label->setFrame({view_->bounds().midX() + kValueGap, v.minY(), valueWidth(), v.height()});
  }
}

std::string KOVPresetView::dampingName(int64_t step) {
  switch (step) {
    case 1: return "Median";
    case 2: return "Hign";  // the product's own spelling
    default: return "Low";
  }
}

std::shared_ptr<plat::UILabel> KOVPresetView::addLabelAtMiddle(const std::string& text, double y,
                                                               const plat::Color& color, const plat::Font& font) {
  auto label = std::make_shared<plat::UILabel>();
  label->setBackgroundColor(plat::Color::clear());
  label->setText(text);
  label->setFont(font);
  label->setTextColor(color);
  // The label's own measure: one line, and no more of it than a line shows.
  const plat::CGSize s = label->sizeThatFits({});
  // A text measuring 60 by 17, placed at y 20 in a view 320 wide, gets x 130, y 18 and height 21:
  // two points of slack above and below.
  label->setFrame({view_->bounds().midX() - s.width / 2, y - 2, s.width, s.height + 4});
  view_->addSubview(label);
  return label;
}

std::shared_ptr<plat::UILabel> KOVPresetView::addLabelAtLeft(const std::string& text, double y,
                                                             const plat::Color& color, const plat::Font& font) {
  auto label = addLabelAtMiddle(text, y, color, font);
  const plat::CGRect f = label->frame();
  label->setFrame({view_->bounds().midX() - f.width(), f.minY(), f.width(), f.height()});
  return label;
}

std::shared_ptr<plat::UILabel> KOVPresetView::addLabelAtRight(const std::string& text, double y,
                                                              const plat::Color& color, const plat::Font& font) {
  auto label = addLabelAtMiddle(text, y, color, font);
  const plat::CGRect f = label->frame();
  label->setFrame({view_->bounds().midX() + kValueGap, f.minY(), valueWidth(), f.height()});
  // Remembered for layoutSubviews, since a value's width depends on the card's while a caption's
  // comes from its text.
  values_.push_back(label);
  return label;
}

double KOVPresetView::valueWidth() const {
  // In a card 320 wide a value starts at 160 + 20 = 180 and ends at 310, which leaves 130. Below a
  // width of 60 the sum turns negative, and the clamp makes it 0.
  return std::max(0.0, view_->bounds().width() - kEdgeMargin - (view_->bounds().midX() + kValueGap));
}

void KOVPresetView::build() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  double y = 20;
  y += addLabelAtMiddle("PRESET SETTINGS", y, kAccent, KOVSettingsLook::font(16))->frame().height();

  char a4[32];
  // One decimal is kept even for whole numbers, so 440 reads "440.0".
  std::snprintf(a4, sizeof a4, "%2.1f", double(settings.a4()));
  // A transposition or wave form beyond the tables (a downloaded preset
  // may carry any number) shows as nothing.
  const int64_t trans = settings.transpose() + 6;
  const std::string transName =
      trans >= 0 ? PListUtils::getTransposition()[size_t(trans)][0].stringValue() : std::string();
  const std::pair<const char*, std::string> rows[] = {
      {"Concert A:", a4},
      {"Temperament:", PListUtils::getTemperamentsName()},
      {"Transposition:", transName},
      {"Needle Damping:", dampingName(settings.needleDamper())},
      {"Wave:", PListUtils::getWaveName(settings.waveForm())},
  };
  for (const auto& [caption, value] : rows) {
    addLabelAtLeft(caption, y, kCaptionGrey, KOVSettingsLook::font(14));
    // The frame height includes the four points of slack, so neighbouring rows touch without
    // overlapping: 17 measured points move y on by 21.
    y += addLabelAtRight(value, y, kAccent, KOVSettingsLook::font(14))->frame().height();
  }
}
