#include "app/ViewController.h"

#include "app/KOVSettings.h"
#include "app/KOVReferenceTone.h"
#include "app/PListUtils.h"
#include "app/displays/KOVCoarseTuningViewController.h"
#include "app/displays/KOVMetarView.h"
#include "app/displays/KOVStrobeViewController.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "app/displays/KOVTileSwitchView.h"
#include "app/displays/KOVTunerBase.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyze.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/UIView.h"

namespace {

constexpr plat::Color kScreenBackground = plat::Color::rgb255(20, 20, 22);

plat::Value oneEntry(const char* key, plat::Value value) {
  plat::Value d;
  d.set(key, std::move(value));
  return d;
}

}  // namespace

ViewController::ViewController(KOVTunerSettings& tuning, KOVWaveGenerator& tone)
    : KOVZELLogViewController("ViewController_iPhone"), tuning_(tuning), tone_(tone) {}

ViewController::~ViewController() {
  stopMonitor();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

void ViewController::viewDidLoad() {
  KOVZELLogViewController::viewDidLoad();
  view()->setBackgroundColor(kScreenBackground);
  loadPref();
  showTile();
  // The level meter, under the tile until the screen's layout places it.
  meterV_ = KOVMetarView::fromLayout({20, 214, 280, 12});
  view()->addSubview(meterV_);
  // The chooser lies over the screen; closed, it hides itself.
  tileSwitch_ = std::make_shared<KOVTileSwitchView>(view()->bounds());
  view()->addSubview(tileSwitch_);
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      this, [this](const plat::Notification&) { tileSwitch_->showSelections(false); }, kShowTileSwitch);
  center.addObserver(
      this,
      [this](const plat::Notification&) {
        tileSwitch_->hideSelections();
        showTile();
      },
      kTileSwitchChoosed);
}

void ViewController::startMonitor() {
  if (timer_) return;
  timer_ = plat::Timer::schedule(kTickInterval, true, [this](plat::Timer&) { onTick(); });
}

void ViewController::stopMonitor() {
  if (!timer_) return;
  timer_->invalidate();
  timer_.reset();
}

float ViewController::toneFrequency(const float* map, int32_t octave, int32_t note) {
  if (map == nullptr || octave < 0 || octave > 8 || note < 0 || note > 11) return kOutOfRange;
  return KOVReferenceTone::toneFrequency(map, octave, note);
}

void ViewController::onTick() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  const int32_t octave = settings.currentOct();
  const float f = toneFrequency(fMap_, octave, settings.currentNote());

  if (playing_) {
    if (octave <= 3 && !doNotShowToneAlert_ && settings.waveForm() == 0) {
      playing_ = !playing_;  // the tone switch turns it back and shows the low-tone notice
      changePlaying();
    } else {
      tone_.setWaveForm(static_cast<int32_t>(settings.waveForm()));
      if (f < kOutOfRange) {
        tone_.setPlaying(true);
        tone_.setPlayFreq(f);
      }
    }
  } else {
    tone_.setPlaying(false);
  }
  if (viewHToneFreq_ != nullptr) viewHToneFreq_->updateInformationWithFreq(f);

  if (isAnimating_ && !settings.updateAwayls()) return;

  const TuningRST result = settings.tunerResult();
  const std::string temperament = PListUtils::getTemperamentsName();
  const auto transposition = static_cast<int32_t>(settings.transpose());
  if (viewHToneTemp_ != nullptr) viewHToneTemp_->updateInformationWithFreq(result, settings.a4(), temperament, transposition);
  if (!settings.smallerThanThread()) {
    for (KOVTunerBase* v : {viewWheelPlate_, viewWheelPlateH_, viewBandNote_}) {
      if (v != nullptr) v->updateInformationWithFreq(result);
    }
  }
  const bool accepted = ttClr_ && ttClr_->updateInformationWithFreq(result, settings.a4(), temperament, transposition);
  settings.setUpdateAwayls(false);
  if (tickObserver_) tickObserver_(accepted);
}

void ViewController::loadPref() {
  newVersionInit();
  storeFirstRunDefaults();
  tiles_ = plat::UserDefaults::standardUserDefaults().objectForKey(kSettingsTilesKey);
  plat::NotificationCenter::defaultCenter().post(kNoteStateChanged);
  lastTile_ = -1;
  setModes();
}

bool ViewController::storeFirstRunDefaults() {
  if (!plat::UserDefaults::standardUserDefaults().objectForKey(kSettingsTemperamentKey).isNull()) return false;
  KOVSettings& settings = KOVSettings::defaultSettings();
  for (const char* key : {kSettingsTemperamentKey, kSettingsTilesKey, kSettingsNotationKey}) {
    settings.setIndexPath({0, 0}, key);
  }
  settings.setA4(440.0f);
  settings.setTranspose(0);
  settings.setWaveForm(0);
  settings.setShowCent(true);
  settings.setShowFreq(true);
  settings.setManualMode(0);
  settings.setNeedleDamper(1);
  return true;
}

bool ViewController::storeNewVersionDefaults() {
  if (!BaseUtils::isNewVersion()) return false;
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setNeedleDamper(1);
  settings.setIpNotation({0, 0});
  return true;
}

void ViewController::newVersionInit() {
  if (storeNewVersionDefaults()) openWhatsNew();
}

void ViewController::setModes() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  KOVAnalyze::logEvent("Temp_Set", oneEntry("temperament_name", PListUtils::getTemperamentsName()));
  KOVAnalyze::logEvent("Tile_Set", oneEntry("tile_name", PListUtils::getTilesAtIndex(settings.ipTiles())));
  KOVAnalyze::logEvent("Notation_Set", oneEntry("notation_name", PListUtils::getNotationAtIndex(settings.ipNotation())));
  KOVAnalyze::logEvent("A4_Set", oneEntry("a4_value", static_cast<double>(settings.a4())));
  KOVAnalyze::logEvent("Trans_Set", oneEntry("trans", settings.transpose()));
  // A delivered preset may carry any wave-form index: say so rather than
  // read past the table.
  const plat::Value waves = PListUtils::getWaves();
  const int64_t wave = settings.waveForm();
  plat::Value waveName = wave >= 0 && static_cast<size_t>(wave) < waves.size()
                             ? waves[static_cast<size_t>(wave)]
                             : plat::Value("out of range: " + std::to_string(wave));
  KOVAnalyze::logEvent("Wave_Set", oneEntry("wave_name", std::move(waveName)));
  KOVAnalyze::logEvent("Damper_Set", oneEntry("damper_name", settings.needleDamper()));

  // The tuner settings, once the settings model has taken charge of them,
  // build the map from the stored A4 (truncated to whole hertz), temperament
  // (at most 12 offsets) and transposition, for the tuner loop and the tone
  // alike; the map is rebuilt in place, so the pointer stays good.
  settings.tellTuning();
  fMap_ = tuning_.freqMap();
}

void ViewController::showTile() {
  if (ttClr_) ttClr_->view()->removeFromSuperview();
  const int64_t index = KOVSettings::defaultSettings().tilesIndex();
  if (index == 1) {
    ttClr_ = std::make_shared<KOVCoarseTuningViewController>();
  } else if (index == 2) {
    ttClr_ = std::make_shared<KOVStrobeViewController>();
  } else if (index == 4) {
    ttClr_ = std::make_shared<KOVFFTViewController>();
  } else if (index == 5) {
    ttClr_ = std::make_shared<KOVSpectrogramViewController>();
  } else if (index == 3) {
    ttClr_ = std::make_shared<KOVCurveViewController>();
  } else {
    ttClr_ = std::make_shared<KOVTuningViewController>();
  }
  ttClr_->view()->setFrame({0, 0, 320, ttClr_->view()->bounds().height()});
  if (tileSwitch_) {
    view()->insertSubviewBelow(ttClr_->view(), tileSwitch_.get());
  } else {
    view()->addSubview(ttClr_->view());
  }
}
