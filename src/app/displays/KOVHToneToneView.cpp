/*
 * Offers one button per wave form and highlights the chosen one. The constructor builds the
 * buttons, and awakeFromNib() adds fonts, tap handling and the first highlight from the settings.
 * A tap stores the wave form and posts a notification but does not restyle the buttons; that takes
 * a call to selectTone(). Button tags carry the wave form as an offset from kFirstButtonTag.
 */
#include "app/displays/KOVHToneToneView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVDisplayAssets.h"
#include "ui/UILabel.h"
#include "foundation/NotificationCenter.h"
#include "ui/UIGestureRecognizer.h"

namespace {

constexpr plat::Color kToneDim = plat::Color::white(0.68);
constexpr plat::Color kButtonText = plat::Color::rgb255(30, 30, 30);
constexpr const char* kToneFace = "Hero";

}  // namespace

KOVHToneToneView::KOVHToneToneView() : plat::UIView(plat::CGRect{0, 0, 122, 215}) {
  KOVAddLabel(*this, {16, 8, 100, 16}, kKOVPlainLabelSize, plat::TextAlignment::Left, kToneDim, "WAVE FORM");
  const plat::Value names = PListUtils::getWaves();
  for (int32_t w = 0; w < kWaveForms; ++w) {
    // Rows are 45 points apart and 37 high, which leaves gaps of 8. selectTone() repeats this
    // geometry, so both must change together.
    auto button = std::make_shared<plat::UIView>(plat::CGRect{16, 31 + 45.0 * w, 80, 37});
    button->setTag(kFirstButtonTag + w);
    button->layer().setCornerRadius(4);
    button->setClipsToBounds(true);
    const auto at = static_cast<size_t>(w);
    // A missing or non-string entry leaves the button blank but still usable.
    const std::string name = at < names.size() && names[at].isString() ? names[at].stringValue() : std::string();
    auto label = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, 80, 37});
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setTextColor(kButtonText);
    label->setText(name);
    button->addSubview(label);
    addSubview(button);
  }
  awakeFromNib();
}

void KOVHToneToneView::awakeFromNib() {
  for (const auto& sub : subviews()) {
    // Only the caption is a direct label; the button names sit one level deeper and get 12 points
    // below.
    if (auto* label = dynamic_cast<plat::UILabel*>(sub.get())) label->setFont({kToneFace, 10, false});
    if (sub->tag() >= kFirstButtonTag) {
      // Each call adds another recognizer, so a second run would make one tap act twice.
      auto tap = std::make_shared<plat::UITapGestureRecognizer>();
      tap->addTarget(this, [this](plat::UIGestureRecognizer& g) { tapped(g); });
      sub->addGestureRecognizer(tap);
    }
    for (const auto& inner : sub->subviews()) {
      if (auto* label = dynamic_cast<plat::UILabel*>(inner.get())) label->setFont({kToneFace, 12, false});
    }
  }
  selectTone(static_cast<int32_t>(KOVSettings::defaultSettings().waveForm()));
}

void KOVHToneToneView::tapped(plat::UIGestureRecognizer& recognizer) {
  if (recognizer.view() == nullptr) return;
  // Stored before the post, so that observers read the new value.
  KOVSettings::defaultSettings().setWaveForm(recognizer.view()->tag() - kFirstButtonTag);
  plat::NotificationCenter::defaultCenter().post(kSettingChanged);
}

void KOVHToneToneView::selectTone(int32_t waveForm) {
  for (int32_t i = 0; i < kWaveForms; ++i) {
    plat::UIView* button = viewWithTag(kFirstButtonTag + i);
    if (button == nullptr) continue;
    // The block captures locals by reference, so it has to run before this call returns, as
    // UIKit's does.
    plat::UIView::animateWithDuration(0.2, [&] {
      // A wave form outside the range matches no button and leaves them all unhighlighted.
      const bool chosen = i == waveForm;
      button->setBackgroundColor(chosen ? kChosen : kOther);
      button->setFrame({16, 31 + 45.0 * i, chosen ? 90.0 : 80.0, 37});
    });
  }
}
