/*
 * Builds the needle-damping page and ties its three-way switch to the tuner and the settings.
 * loadView creates the views, viewWillAppear shows the stored step, and selectDamper takes a
 * change the other way, through filterFactor to the tuner and then into the settings. One index
 * serves as switch position, stored step and filterFactor argument, so the order of the segments
 * must match the cases there.
 */
#include "app/settings/KOVDamperViewController.h"

#include "app/KOVSettings.h"
#include "app/settings/KOVSettingsLook.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UINavigationController.h"

namespace {

// The layout's places, from the page's top, which the navigation container
// keeps below its bar.
constexpr double kTitleY = 20, kSegmentY = 56, kTextY = 100;

constexpr const char* kExplanation =
    "Damping smooths the needle. Low damping follows the note at once and shows every wobble; "
    "high damping averages more readings, so the needle moves calmly but answers a little later. "
    "Median suits most instruments.";

}  // namespace

KOVDamperViewController::KOVDamperViewController(KOVTunerUtils& tuner)
    : KOVZELLogViewController("KOVDamperViewController"), tuner_(tuner) {
  setPageName("DamperPage");
}

// Median, index 1, has no case of its own but shares the default, so a fourth segment would filter
// like Median until it got a case.
float KOVDamperViewController::filterFactor(int64_t segment) {
  switch (segment) {
    case 0: return 0.3f;
    case 2: return 1.0f;
    default: return 0.5f;
  }
}

void KOVDamperViewController::loadView() {
  lblTitle_ = std::make_shared<plat::UILabel>();
  lblTitle_->setText("Needle damping");
  sg_ = std::make_shared<plat::UISegmentedControl>(std::vector<std::string>{"Low", "Median", "High"});
  // The cast holds because this handler is registered on sg_ alone.
  sg_->addTarget(this, [this](plat::UIControl& c) { selectDamper(static_cast<plat::UISegmentedControl&>(c)); },
                 plat::kControlEventValueChanged);
  textfield_ = std::make_shared<plat::UITextView>();
  textfield_->setText(kExplanation);
  textfield_->setTextColor(plat::Color::white(0.3));
  textfield_->setUserInteractionEnabled(false);
  // The block uses the three members without a null check, so they are created before it.
  auto root = KOVSettingsLook::makePageView([this](const plat::CGRect& b) {
    lblTitle_->setFrame({20, kTitleY, b.width() - 40, 30});
    sg_->setFrame({20, kSegmentY, b.width() - 40, 29});
    textfield_->setFrame({12, kTextY, b.width() - 24, 160});
  });
  root->setBackgroundColor(plat::Color::rgb255(239, 239, 244));
  root->addSubview(lblTitle_);
  root->addSubview(sg_);
  root->addSubview(textfield_);
  setView(std::move(root));
  navigationItem().setTitle("Needle Damping");
}

void KOVDamperViewController::viewWillAppear(bool animated) {
  KOVZELLogViewController::viewWillAppear(animated);
  sg().setSelectedSegmentIndex(KOVSettings::defaultSettings().needleDamper());
  lblTitle_->setFont(KOVSettingsLook::font(17));
  textfield_->setFont(KOVSettingsLook::font(14));
}

bool KOVDamperViewController::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return KOVSettingsLook::portraitOnly(o);
}

void KOVDamperViewController::selectDamper(plat::UISegmentedControl& sender) {
  const int64_t step = sender.selectedSegmentIndex();
  // The filters first: the stored step only says what was chosen.
  tuner_.setFftFilterSize(filterFactor(step));
  // Stores the index, not the factor, since viewWillAppear needs it to select the segment again.
  KOVSettings::defaultSettings().setNeedleDamper(step);
}
