/*
 * Combines the note wheel, the octave plate, the tone labels and the play button into one panel
 * and keeps them in the same mode. Choices travel through the settings: a change of note or octave
 * is announced by notification, and updateView then reads the stored values back into the labels.
 * The button does not start anything itself; it posts kIsPlaying, and setPlaying later shows the
 * state. While playing, a repeating timer drives the pulsing ring.
 */
#include "app/displays/KOVPlatePitchView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVNoteViewController.h"
#include "app/displays/KOVPitchWheelView.h"
#include "app/displays/KOVPlateView.h"
#include "foundation/NotificationCenter.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kText = plat::Color::white(1);

}  // namespace

KOVPlatePitchView::KOVPlatePitchView() : KOVTunerBase(plat::CGRect{0, 0, 320, 330}) {
  viewPlate_ = std::make_shared<KOVPlateView>(plat::CGRect{0, 10, 320, 320});
  viewWheel_ = std::make_shared<KOVPitchWheelView>(plat::CGRect{60, 70, 200, 200});
  // The plate goes in first so that the wheel lies above it. The wheel's hitTest refuses points
  // outside its circle, which leaves those to the plate.
  addSubview(viewPlate_);
  addSubview(viewWheel_);

  auto label = [&](plat::CGRect frame, double size, plat::TextAlignment align) {
    plat::UILabel* l = KOVAddLabel(*this, frame, size, align, kText);
    // Invisible at first, since the panel starts in quick mode.
    l->setAlpha(0);
    return l;
  };
  lblManualNote_ = label({4, 4, 64, 52}, 42, plat::TextAlignment::Right);
  lblManualSharp_ = label({70, 6, 30, 24}, 20, plat::TextAlignment::Left);
  lblManualOct_ = label({70, 30, 30, 24}, 20, plat::TextAlignment::Left);

  imgSigWheel_ = std::make_shared<plat::UIImageView>(plat::CGRect{260, 2, 56, 56});
  imgSigWheel_->setImage(plat::imageNamed("imgSigWheel"));
  imgSigWheel_->setAlpha(0);
  imgSound_ = std::make_shared<plat::UIImageView>(plat::CGRect{270, 12, 36, 36});
  imgSound_->setImage(plat::imageNamed("imgSound"));
  imgSound_->setAlpha(0);
  addSubview(imgSigWheel_);
  addSubview(imgSound_);

  btnPlayStop_ = std::make_shared<plat::UIButton>(plat::CGRect{4, 290, 72, 30});
  btnPlayStop_->setTitle("Play");
  btnPlayStop_->setTitle("Stop", plat::kControlStateSelected);
  btnPlayStop_->setBackgroundColor(KOVPalette::kBlue);
  btnPlayStop_->layer().setCornerRadius(6);
  btnPlayStop_->setHidden(true);
  btnPlayStop_->addTarget(this, [this](plat::UIControl&) { playSound(); }, plat::kControlEventTouchUpInside);
  addSubview(btnPlayStop_);
  // The constructor has to set up the whole quick state by hand (alphas, hidden button, no
  // touches), because setIsManualMode(false) returns early on a new panel.
  setUserInteractionEnabled(false);

  // Needs the labels and the plate, so it comes after they are built.
  updateView();
  for (const char* name : {kEvPlayNoteChanged, kEvPlayOctChanged}) {
    plat::NotificationCenter::defaultCenter().addObserver(this, [this](const plat::Notification&) { updateView(); },
                                                          name);
  }
}

// Both observers hold a bare this and must not outlive the panel.
KOVPlatePitchView::~KOVPlatePitchView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

// Longer names get smaller type to fit the 64 point label: "C" 42, "Do" 36, "Sol" 24. An empty
// name gets 42.
double KOVPlatePitchView::noteFontSize(size_t characters) {
  return characters > 2 ? 24 : characters == 2 ? 36 : 42;
}

void KOVPlatePitchView::updateView() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  const int32_t n = settings.currentNote();
  const std::string name = PListUtils::getCurrentNoteString(n).value_or("");
  // Sized by characters rather than bytes, so a name with a non-ASCII letter is not shrunk too
  // far.
  lblManualNote_->setFont({"Helvetica", noteFontSize(KOVNoteViewController::characterCount(name)), false});
  lblManualNote_->setText(name);
  lblManualSharp_->setText(PListUtils::getCurrentSharpString(n).value_or(""));
  lblManualOct_->setText(std::to_string(settings.currentOct()));
  // So that a manual plate shows an octave chosen elsewhere at once.
  viewPlate_->updateInformationWithFreq(settings.tunerResult());
}

void KOVPlatePitchView::setIsManualMode(bool manual) {
  // Keeps a repeated call from replaying the wheel's animation.
  if (manual == isManualMode_) return;
  isManualMode_ = manual;
  setUserInteractionEnabled(manual);
  if (manual) {
    plat::UIView::animateWithDuration(0.2, [this] {
      for (plat::UIView* v : {lblManualNote_, lblManualSharp_, lblManualOct_}) v->setAlpha(1);
      imgSound_->setAlpha(0.3);
    });
    viewWheel_->setIsManualMode(true);
    viewPlate_->setIsManualMode(true);
    btnPlayStop_->setHidden(false);
  } else {
    // The delay matches the one the wheel uses when it returns to quick mode, so the labels fade
    // along with its cap.
    plat::UIView::animateWithDuration(0.2, 0.3, plat::AnimationCurve::EaseInOut, [this] {
      // The list type is spelled out because label and image pointers differ and no common type
      // would be deduced.
      for (plat::UIView* v :
           std::initializer_list<plat::UIView*>{lblManualOct_, lblManualNote_, lblManualSharp_, imgSound_.get()}) {
        v->setAlpha(0);
      }
    });
    btnPlayStop_->setHidden(true);
    viewWheel_->setIsManualMode(false);
    viewPlate_->setIsManualMode(false);
  }
}

// Only displays the state; it neither starts nor stops a tone.
void KOVPlatePitchView::setPlaying(bool on) {
  playing_ = on;
  btnPlayStop_->setSelected(on);
  viewWheel_->setPlaying(on);
  if (on) {
    // Drops a running timer first, so a repeated setPlaying(true) restarts the pulse with a single
    // timer.
    stopSignalAnimation();
    playSignalAnimation();
  } else {
    stopSignalAnimation();
  }
}

// playing_ and the button's title stay as they are until setPlaying is called.
void KOVPlatePitchView::playSound() {
  if (isManualMode_) plat::NotificationCenter::defaultCenter().post(kIsPlaying);
}

void KOVPlatePitchView::playSignalAnimation() {
  // The callback uses a bare this, so the timer must end with the panel; aniTimer_ owns it for
  // that reason.
  aniTimer_ = plat::Timer::schedule(kPulseInterval, true, [this](plat::Timer&) { sigAniRunLoop(); });
}

void KOVPlatePitchView::stopSignalAnimation() { aniTimer_.reset(); }

void KOVPlatePitchView::sigAniRunLoop() {
  // Three beats and a rest; the count carries over a stop.
  if (countSig_ == 3) {
    countSig_ = 0;
    return;
  }
  // Set outside the animation so that each beat starts afresh at natural size. The ring then grows
  // and fades for one full interval, ending as the next tick is due; four ticks make a 2 s cycle.
  imgSigWheel_->setAlpha(0.5);
  imgSigWheel_->setTransform(plat::CGAffineTransform::identity());
  plat::UIView::animateWithDuration(kPulseInterval, [this] {
    imgSigWheel_->setAlpha(0);
    imgSigWheel_->setTransform(plat::CGAffineTransform::makeScale(1.25, 1.25));
  });
  ++countSig_;
}

// The labels are left alone here, as they show the stored tone and not the detected one.
void KOVPlatePitchView::updateInformationWithFreq(TuningRST result) {
  viewWheel_->updateInformationWithFreq(result);
  viewPlate_->updateInformationWithFreq(result);
}
