#include "app/AppDelegate.h"

#include "app/KOVReferenceTone.h"
#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/KOVZELAudioController.h"
#include "app/KOVZELDownloadFileManager.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "services/BaseUtils.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"

namespace {

// What the settings model asks of the shared tuner.
class SharedTunerReadings final : public KOVTunerReadings {
 public:
  float averagePower() const override { return KOVTunerUtils::sharedTunerUtils().averagePower(); }
  float resultVariance() const override { return KOVTunerUtils::sharedTunerUtils().resultVariance(); }
  float resultVarianceThreshold() const override { return KOVTunerUtils::sharedTunerUtils().resultVarianceThreshold(); }
  TuningRST result() const override { return KOVTunerUtils::sharedTunerUtils().result(); }
};

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunchingWithOptions() {
  if (!launched_.empty()) return true;
  configSoundEngine();
  configAudioWiring();
  configPresetObserver();
  configMainScreen();
  configTuning();
  return true;
}

void AppDelegate::configSoundEngine() {
  KOVSoundEngineSettings::sharedSoundEngineSettings().setUseReverb(false);
  launched_.push_back("sound-engine settings");
}

void AppDelegate::configAudioWiring() {
  audioController_ = &KOVZELAudioController::sharedAudioController();
  static const SharedTunerReadings readings;  // as long-lived as the tuner
  KOVSettings::defaultSettings().setTunerReadings(&readings);
  launched_.push_back("audio wiring");
}

void AppDelegate::configPresetObserver() {
  KOVZELDownloadFileManager::defaultManager();
  launched_.push_back("preset-file observer");
}

void AppDelegate::configMainScreen() {
  viewController_ = std::make_shared<ViewController>(KOVTunerSettings::sharedTunerSettings(),
                                                     KOVWaveGenerator::sharedWaveGenerator());
  viewController_->view();  // loads the stored choices and builds the tile
  viewController_->onTick();  // current before the first timer tick, as on appearing
  viewController_->startMonitor();
  // The new version's defaults are in: later starts of it are not new.
  BaseUtils::recordVersion();
  launched_.push_back("main screen");
}

void AppDelegate::configTuning() {
  KOVTunerSettings& tuning = KOVTunerSettings::sharedTunerSettings();
  KOVSettings::defaultSettings().setTunerSettings(&tuning);
  referenceTone_ = std::make_unique<KOVReferenceTone>(tuning, KOVSettings::defaultSettings(),
                                                      KOVWaveGenerator::sharedWaveGenerator());
  launched_.push_back("tuning");
}
