#pragma once
// The main screen: its display loop, its two modes (detection and tone),
// the tile factory, the overlays, the tone switch, and its construction,
// intro and rotation.
//
// Ten times a second the loop keeps the reference tone on the tone note,
// then hands the tuner's published result to the tone-mode headers, the
// pitch-pipe panels and the note band (while the result is stable enough)
// and, last, to the current tile. A mode change takes the mode lock until
// the octave plate's animation ends (kEvFinishAnimation); meanwhile the
// loop pauses its result updates and further changes are dropped. A tile
// is replaced only after the old one has slid away (kTuningTileHided).
//
// The screen is built in code: a portrait layout and a two-page landscape
// layout (chromatic page above, tone page below in a vertical pager), laid
// out for a 3.5-inch or 4-inch phone or a tablet (which shows the phone
// layout at twice its size). Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/KOVMainScreenEvents.h"
#include "app/KOVZELLogViewController.h"
#include "foundation/Value.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/TuningRST.h"
#include "ui/UIViewController.h"

class KOVBandNoteView;
class KOVHTileButton;
class KOVHToneFreqView;
class KOVHToneTempView;
class KOVHToneToneView;
class KOVInstructionOverlay;
class KOVMetarView;
class KOVPlatePitchView;
class KOVTileButton;
class KOVTileSwitchView;
class KOVTunerBase;
class KOVTunerSettings;
class KOVTuningTileController;
class KOVWaveGenerator;
namespace plat {
class Timer;
class UIButton;
class UIImageView;
class UIScrollView;
class UIView;
}  // namespace plat

// Posted (object nil) after the stored choices were loaded: the pitch wheel
// and the note band show the tone note.
inline constexpr const char* kNoteStateChanged = "kNoteStateChanged";

// What the landscape tone headers take from the display loop.
class KOVToneFreqReceiver {
 public:
  virtual ~KOVToneFreqReceiver() = default;
  virtual void updateInformationWithFreq(float toneFrequency) = 0;
};
class KOVToneTempReceiver {
 public:
  virtual ~KOVToneTempReceiver() = default;
  virtual void updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                         int32_t transposition) = 0;
};

class ViewController : public KOVZELLogViewController {
 public:
  // The loop's period: 0.1 written as a single-precision constant.
  static constexpr double kTickInterval = static_cast<double>(0.1f);
  // Map values at or above this mark a note moved out of range; never played.
  static constexpr float kOutOfRange = KOVTempGenerator::kOutOfRangeMarker;
  static constexpr int32_t kTiles = 6;
  // The notices of the tone switch, as their answers tell them apart.
  static constexpr int32_t kLowToneAlertTag = 99;
  static constexpr int32_t kLowVolumeAlertTag = 199;
  static constexpr const char* kLowToneMessage =
      "Your iDevice's built-in speakers cannot adequately reproduce low frequencies, so we recommend you use "
      "headphones or external speakers when the selected note is below C4 and waveform is SINE.";
  static constexpr const char* kLowVolumeMessage =
      "The system volume is too low, you can increase the volume to improve the experience.";
  // Below this output volume (0 to 1) the tone switch warns.
  static constexpr float kLowVolume = 0.1f;

  // The tuner settings own the frequency map; the generator is the tone.
  // Both outlive the screen.
  ViewController(KOVTunerSettings& tuning, KOVWaveGenerator& tone);
  ~ViewController() override;

  // The screen the start-up made (null before); the tablet container hands
  // it the rotations it receives.
  static ViewController* sharedViewController();

  // The screen's size, or on a tablet the phone layout's 384 x 512 points,
  // which the tablet's container shows at twice the size; every outlet is
  // made here.
  void loadView() override;
  // Observers, stored choices, the start-up layout and the intro, then the
  // layout of the current orientation.
  void viewDidLoad() override;
  // Lays out the current orientation and runs one pass of the loop.
  void viewWillAppear(bool animated) override;
  // Asks for the current tile and starts the loop.
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // --- display loop ---
  // Starts the loop unless it runs; there is never more than one timer.
  void startMonitor();
  void stopMonitor();
  bool isMonitoring() const { return timer_ != nullptr; }
  // One pass of the loop.
  void onTick();
  void followTileBottom(double bottom);

  void loadPref();
  // The first start's defaults (no stored temperament choice yet): the
  // three choices at their first entries, A4 440, no transposition, sine,
  // cents and frequency shown, quick mode, damper 1. True when stored.
  static bool storeFirstRunDefaults();
  // A new version's defaults (damper 1, the first notation) when this is
  // its first start, after which the version is recorded; true when stored.
  static bool storeNewVersionDefaults();
  void newVersionInit();
  // Logs the current choices and has the tuner settings rebuild the map.
  void setModes();

  // The centre frequency of the tone note in `map`; kOutOfRange for no map
  // or a note outside octaves 0-8 and notes 0-11, so that a stored note
  // never reads outside the map.
  static float toneFrequency(const float* map, int32_t octave, int32_t note);

  // --- modes ---
  // Quick (detection) mode and manual (tone) mode. The lock is taken only
  // when the panel really changes mode, for only then does the octave plate
  // animate and post the notice that releases it.
  void choseQuickMode();
  void choseManualMode();
  void switchToTone();
  void switchBack();
  void resetAnimating() { isAnimating_ = false; }

  // --- tiles ---
  // Asks for tile `index`: the current tile slides away first, and the
  // tile asked for last is built when it has gone.
  void hideAndShow(int32_t index);
  // Builds and shows the tile for currentTile (any index outside 0-5: the needle).
  void tuningTileHided();
  void viewLoad();
  void showTileSwitch();
  void tileSwitchChoosed();
  void hideViewBlock();

  // --- overlays, settings, tone switch ---
  void openWhatsNew();
  void closeWhatsNew();
  void showInstructions();
  void closeInstructions();
  // The Escape key: the overlay up (what's new or the instructions) closes
  // as its close button closes it, at whatever step, and a tile chooser its
  // steps opened goes with it. False when none is up.
  bool closeOverlay();
  void openAbout();
  void openSetting();
  void changingSettings();
  // Sets the generator's wave form and (for a note in range) frequency and
  // switches it on or off.
  void playSound(bool on);
  // The play button: starts or stops the tone, with the two notices.
  void changePlaying();
  // The answer to a notice of the tone switch (button 1 is "Don't Remind Me").
  void alertClicked(int32_t tag, int32_t buttonIndex);

  // --- layout and rotation ---
  void orientationChanged(plat::InterfaceOrientation o);
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  // The chooser keeps covering the turned view.
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;
  // A 4-inch phone: the screen's current mode is 640 x 1136 pixels either way.
  static bool isTallPhone();
  static bool isPad();

  // --- state ---
  bool playing() const { return playing_; }
  void setPlaying(bool on) { playing_ = on; }
  bool isAnimating() const { return isAnimating_; }
  void setIsAnimating(bool on) { isAnimating_ = on; }
  bool doNotShowToneAlert() const { return doNotShowToneAlert_; }
  void setDoNotShowToneAlert(bool on) { doNotShowToneAlert_ = on; }
  bool doNotRemindMeVolume() const { return doNotRemindMeVolume_; }
  bool isHorizontaled() const { return isHorizontaled_; }
  bool isInstrShowed() const { return isInstrShowed_; }
  int32_t currentTile() const { return currentTile_; }
  int32_t lastTile() const { return lastTile_; }
  int32_t savedCurrentTile() const { return savedCurrentTile_; }
  plat::InterfaceOrientation lastOrientation() const { return lastOrientation_; }
  // Layouts done so far (each real change of orientation is one).
  int layoutCount() const { return layoutCount_; }
  const float* fMap() const { return fMap_; }
  const plat::Value& tiles() const { return tiles_; }
  KOVTuningTileController* ttClr() const { return ttClr_.get(); }

  // --- outlets ---
  KOVTileButton* quickBtn() const { return quickBtn_.get(); }
  KOVTileButton* manualBtn() const { return manualBtn_.get(); }
  KOVHTileButton* hquickBtn() const { return hquickBtn_.get(); }
  KOVHTileButton* hmanualBtn() const { return hmanualBtn_.get(); }
  plat::UIImageView* imgLogo() const { return imgLogo_.get(); }
  plat::UIButton* btnInfo() const { return btnInfo_.get(); }
  plat::UIButton* btnSetting() const { return btnSetting_.get(); }
  KOVTileSwitchView* viewBlock() const { return viewBlock_.get(); }
  // Kept name: the chooser.
  KOVTileSwitchView* tileSwitch() const { return viewBlock_.get(); }
  KOVPlatePitchView* viewWheelPlate() const { return viewWheelPlate_.get(); }
  KOVPlatePitchView* viewWheelPlateH() const { return viewWheelPlateH_.get(); }
  KOVBandNoteView* viewBandNote() const { return viewBandNote_.get(); }
  plat::UIView* viewMainVertical() const { return viewMainVertical_.get(); }
  plat::UIView* viewMainHorizontal() const { return viewMainHorizontal_.get(); }
  plat::UIView* viewHChromatic() const { return viewHChromatic_.get(); }
  plat::UIView* viewHTone() const { return viewHTone_.get(); }
  plat::UIScrollView* viewHContainer() const { return viewHContainer_.get(); }
  KOVHToneFreqView* viewHToneFreq() const { return viewHToneFreq_.get(); }
  KOVHToneTempView* viewHToneTemp() const { return viewHToneTemp_.get(); }
  KOVHToneToneView* viewHToneTone() const { return viewHToneTone_.get(); }
  KOVMetarView* meterV() const { return meterV_.get(); }
  // The overlays, what's-new overlays made with the view; a test may
  // install its own.
  KOVInstructionOverlay* viewInstruction() const { return viewInstruction_.get(); }
  KOVInstructionOverlay* viewInstructionH() const { return viewInstructionH_.get(); }
  void setViewInstruction(std::shared_ptr<KOVInstructionOverlay> v);
  void setViewInstructionH(std::shared_ptr<KOVInstructionOverlay> v);

  // The receivers the loop feeds: the screen's own views once built; a
  // caller may put others in their place (not owned).
  void setViewHToneFreq(KOVToneFreqReceiver* v) { freqReceiver_ = v; }
  void setViewHToneTemp(KOVToneTempReceiver* v) { tempReceiver_ = v; }
  void setViewWheelPlate(KOVTunerBase* v) { wheelReceiver_ = v; }
  void setViewWheelPlateH(KOVTunerBase* v) { wheelHReceiver_ = v; }
  void setViewBandNote(KOVTunerBase* v) { bandReceiver_ = v; }

  // Called after each full pass with whether the tile showed the result.
  void setTickObserver(std::function<void(bool tileAccepted)> observer) { tickObserver_ = std::move(observer); }

 private:
  void bindEvents();
  void initViews();
  void buildViews();
  void viewLoadForPad();
  // Where each layout's main view and overlay sit on a wider screen.
  void centreLandscape();
  void centrePortrait();
  // Hands a shown overlay from one layout's overlay to the other's; false
  // when the target was already up (the layout then ends there).
  bool carryOverlay(const std::shared_ptr<KOVInstructionOverlay>& from,
                    const std::shared_ptr<KOVInstructionOverlay>& to);
  // The overlay that belongs to the current layout (null when none is installed).
  const std::shared_ptr<KOVInstructionOverlay>& overlayOfLayout() const;
  // Puts an overlay over the screen, scaled up on a tablet.
  void presentOverlay(const std::shared_ptr<KOVInstructionOverlay>& overlay);
  // An overlay still fading out after its close is not up: it goes at once,
  // so that opening it again runs its entrance.
  void dropClosingOverlay(const std::shared_ptr<KOVInstructionOverlay>& overlay);
  void showNotice(int32_t tag, const char* message);

  KOVTunerSettings& tuning_;
  KOVWaveGenerator& tone_;
  const float* fMap_ = nullptr;
  std::shared_ptr<plat::Timer> timer_;
  std::shared_ptr<KOVTileButton> quickBtn_, manualBtn_;
  std::shared_ptr<KOVHTileButton> hquickBtn_, hmanualBtn_;
  bool isAnimating_ = false;
  int32_t currentTile_ = 0;
  int32_t savedCurrentTile_ = 0;
  int32_t lastTile_ = -1;
  std::shared_ptr<KOVTuningTileController> ttClr_;
  bool isHorizontaled_ = false;
  bool playing_ = false;
  plat::InterfaceOrientation lastOrientation_{0};
  bool isInstrShowed_ = false;
  // The overlay up was opened as the instructions: its close restores
  // savedCurrentTile_.
  bool instructionsShown_ = false;
  bool doNotShowToneAlert_ = false;
  bool doNotRemindMeVolume_ = false;
  std::shared_ptr<KOVInstructionOverlay> viewInstruction_, viewInstructionH_;
  plat::Value tiles_;
  std::shared_ptr<plat::UIImageView> imgLogo_;
  std::shared_ptr<plat::UIButton> btnInfo_, btnSetting_;
  std::shared_ptr<KOVTileSwitchView> viewBlock_;
  std::shared_ptr<KOVPlatePitchView> viewWheelPlate_, viewWheelPlateH_;
  std::shared_ptr<KOVBandNoteView> viewBandNote_;
  std::shared_ptr<plat::UIView> viewMainVertical_, viewMainHorizontal_, viewHChromatic_, viewHTone_;
  std::shared_ptr<plat::UIScrollView> viewHContainer_;
  std::shared_ptr<KOVHToneFreqView> viewHToneFreq_;
  std::shared_ptr<KOVHToneTempView> viewHToneTemp_;
  std::shared_ptr<KOVHToneToneView> viewHToneTone_;
  std::shared_ptr<KOVMetarView> meterV_;
  KOVToneFreqReceiver* freqReceiver_ = nullptr;
  KOVToneTempReceiver* tempReceiver_ = nullptr;
  KOVTunerBase* wheelReceiver_ = nullptr;
  KOVTunerBase* wheelHReceiver_ = nullptr;
  KOVTunerBase* bandReceiver_ = nullptr;
  int layoutCount_ = 0;
  std::function<void(bool)> tickObserver_;
};
