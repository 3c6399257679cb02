#pragma once
// The pitch-pipe panel of the tone mode: the note wheel, the octave plate
// around its lower half, labels naming the chosen tone, a loudspeaker with
// a ring that pulses while the tone sounds, and a play/stop button. In
// quick mode it only displays; in manual mode the user picks note and
// octave and starts or stops the tone. The labels follow every change of
// the stored tone note or octave at once. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTimerHolder.h"
#include "app/displays/KOVTunerBase.h"

class KOVPitchWheelView;
class KOVPlateView;
namespace plat {
class UIButton;
class UIImageView;
class UILabel;
}  // namespace plat

// Posted (object nil) when the user asks to start or stop the tone.
inline constexpr const char* kIsPlaying = "kIsPlaying";

class KOVPlatePitchView : public KOVTunerBase {
 public:
  static constexpr double kPulseInterval = 0.5;

  // Builds the panel in code (320 x 330 points): wheel and plate share the
  // centre (160, 170).
  KOVPlatePitchView();
  ~KOVPlatePitchView() override;

  // Shows the stored tone note and octave.
  void updateView();
  // Does nothing when the mode is unchanged.
  void setIsManualMode(bool manual);
  bool isManualMode() const { return isManualMode_; }
  void setPlaying(bool on);
  bool playing() const { return playing_; }
  // In manual mode asks for the tone to start or stop (kIsPlaying).
  void playSound();
  void stopSound() {}
  void playSignalAnimation();
  void stopSignalAnimation();
  void sigAniRunLoop();
  // The result goes to the wheel, then to the plate.
  void updateInformationWithFreq(TuningRST result) override;

  // The note name's font size for a name of `characters` characters.
  static double noteFontSize(size_t characters);

  int32_t countSig() const { return countSig_; }
  KOVPitchWheelView* viewWheel() const { return viewWheel_.get(); }
  KOVPlateView* viewPlate() const { return viewPlate_.get(); }
  plat::UILabel* lblManualNote() const { return lblManualNote_; }
  plat::UILabel* lblManualSharp() const { return lblManualSharp_; }
  plat::UILabel* lblManualOct() const { return lblManualOct_; }
  plat::UIImageView* imgSound() const { return imgSound_.get(); }
  plat::UIImageView* imgSigWheel() const { return imgSigWheel_.get(); }
  plat::UIButton* btnPlayStop() const { return btnPlayStop_.get(); }

 private:
  int32_t countSig_ = 0;
  KOVTimerHolder aniTimer_;
  bool isManualMode_ = false;
  bool playing_ = false;
  std::shared_ptr<plat::UIImageView> imgSound_, imgSigWheel_;
  std::shared_ptr<plat::UIButton> btnPlayStop_;
  plat::UILabel* lblManualNote_ = nullptr;  // the three are subviews
  plat::UILabel* lblManualOct_ = nullptr;
  plat::UILabel* lblManualSharp_ = nullptr;
  std::shared_ptr<KOVPitchWheelView> viewWheel_;
  std::shared_ptr<KOVPlateView> viewPlate_;
};
