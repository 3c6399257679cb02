#pragma once
// The main screen and its display loop. Ten times a second the loop keeps
// the reference tone on the tone note, then hands the tuner's published
// result to the tone-mode headers, the pitch-pipe panels and the note band
// (while the result is stable enough) and, last, to the current tile. The
// screen also loads the stored choices at start-up and has the tuner
// settings rebuild the frequency map from them. Main thread only.
//
// Views that other parts of the screen will provide start out null and are
// skipped. Until the screen's tile factory exists, the tile of the stored
// tile index is built here (1 the coarse tile, 2 the strobe, 3 the curve,
// 4 the spectrum curve, 5 the spectrogram, anything else the needle), and
// dragging a tile down opens the tile chooser here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/KOVZELLogViewController.h"
#include "foundation/Value.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/TuningRST.h"

class KOVMetarView;
class KOVTileSwitchView;
class KOVTunerBase;
class KOVTunerSettings;
class KOVTuningTileController;
class KOVWaveGenerator;
namespace plat {
class Timer;
}

// Posted (object nil) after the stored choices were loaded: the pitch wheel
// and the note band show the tone note.
inline constexpr const char* kNoteStateChanged = "kNoteStateChanged";
// Posted (object nil) when a header changed a stored choice in place; the
// screen applies the settings again.
inline constexpr const char* kSettingChanged = "kSettingChanged";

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

  // The tuner settings own the frequency map; the generator is the tone.
  // Both outlive the screen.
  ViewController(KOVTunerSettings& tuning, KOVWaveGenerator& tone);
  ~ViewController() override;

  // Loads the stored choices, then builds the tile.
  void viewDidLoad() override;

  // Starts the loop unless it runs; there is never more than one timer.
  void startMonitor();
  void stopMonitor();
  bool isMonitoring() const { return timer_ != nullptr; }
  // One pass of the loop.
  void onTick();

  void loadPref();
  // The first start's defaults (no stored temperament choice yet): the
  // three choices at their first entries, A4 440, no transposition, sine,
  // cents and frequency shown, quick mode, damper 1. True when stored.
  static bool storeFirstRunDefaults();
  // A new version's defaults (damper 1, the first notation) when this is
  // its first start; true when stored.
  static bool storeNewVersionDefaults();
  void newVersionInit();
  // Logs the current choices and has the tuner settings rebuild the map.
  void setModes();
  // The tone switch and the what's-new overlay belong to the screen's
  // overlays; they do nothing yet.
  virtual void changePlaying() {}
  virtual void openWhatsNew() {}

  // The centre frequency of the tone note in `map`; kOutOfRange for no map
  // or a note outside octaves 0-8 and notes 0-11, so that a stored note
  // never reads outside the map.
  static float toneFrequency(const float* map, int32_t octave, int32_t note);

  bool playing() const { return playing_; }
  void setPlaying(bool on) { playing_ = on; }
  bool isAnimating() const { return isAnimating_; }
  void setIsAnimating(bool on) { isAnimating_ = on; }
  bool doNotShowToneAlert() const { return doNotShowToneAlert_; }
  void setDoNotShowToneAlert(bool on) { doNotShowToneAlert_ = on; }
  const float* fMap() const { return fMap_; }
  const plat::Value& tiles() const { return tiles_; }
  int32_t lastTile() const { return lastTile_; }
  KOVTuningTileController* ttClr() const { return ttClr_.get(); }
  KOVMetarView* meterV() const { return meterV_.get(); }

  // The receivers; not owned, null until their views exist.
  void setViewHToneFreq(KOVToneFreqReceiver* v) { viewHToneFreq_ = v; }
  void setViewHToneTemp(KOVToneTempReceiver* v) { viewHToneTemp_ = v; }
  void setViewWheelPlate(KOVTunerBase* v) { viewWheelPlate_ = v; }
  void setViewWheelPlateH(KOVTunerBase* v) { viewWheelPlateH_ = v; }
  void setViewBandNote(KOVTunerBase* v) { viewBandNote_ = v; }

  // Builds the tile of the stored tile index in place of the current one.
  void showTile();
  // The tile chooser: opened by a tile dragged down, closed by a choice,
  // after which the chosen tile is built.
  KOVTileSwitchView* tileSwitch() const { return tileSwitch_.get(); }

  // Called after each full pass with whether the tile showed the result.
  void setTickObserver(std::function<void(bool tileAccepted)> observer) { tickObserver_ = std::move(observer); }

 private:
  KOVTunerSettings& tuning_;
  KOVWaveGenerator& tone_;
  const float* fMap_ = nullptr;
  std::shared_ptr<plat::Timer> timer_;
  bool isAnimating_ = false;
  int32_t lastTile_ = -1;
  std::shared_ptr<KOVTuningTileController> ttClr_;
  std::shared_ptr<KOVMetarView> meterV_;
  bool playing_ = false;
  bool doNotShowToneAlert_ = false;
  plat::Value tiles_;
  KOVToneFreqReceiver* viewHToneFreq_ = nullptr;
  KOVToneTempReceiver* viewHToneTemp_ = nullptr;
  KOVTunerBase* viewWheelPlate_ = nullptr;
  KOVTunerBase* viewWheelPlateH_ = nullptr;
  KOVTunerBase* viewBandNote_ = nullptr;
  std::function<void(bool)> tickObserver_;
  std::shared_ptr<KOVTileSwitchView> tileSwitch_;
};
