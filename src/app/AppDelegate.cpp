#include "app/AppDelegate.h"

#include <cstdlib>

#include "app/KOVReferenceTone.h"
#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/KOVZELAudioController.h"
#include "app/KOVZELDownloadFileManager.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "music_tools/KOVMusicToolsChordCalls.h"
#include "services/DUDIzi.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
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
  std::span<const float> disDataFFT() const override { return KOVTunerUtils::sharedTunerUtils().disDataFFT(); }
};

// The program's store id and analytics keys.
constexpr int32_t kZelvoAppID = 310031;
constexpr const char* kZephraKey = "ZELVOTUNER2026000001";
constexpr const char* kOrivoKey = "5a3e1f0c9b7d2e4a6c8b0d1f";

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunchingWithOptions() {
  if (!launched_.empty()) return true;
  configSettingsHub();
  configConfigurationFiles();
  configSoundEngine();
  configAudioWiring();
  configPresetObserver();
  configMainScreen();
  configTuning();
  return true;
}

KOVRecordingAnalytics& AppDelegate::recordingAnalytics() {
  static KOVRecordingAnalytics* clients = new KOVRecordingAnalytics;  // lives until the process ends
  return *clients;
}

void AppDelegate::configSettingsHub() {
  // Until the analytics clients exist, their calls are only recorded.
  KOVAnalyticsClients::install(&recordingAnalytics(), &recordingAnalytics());
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setAPPID(kZelvoAppID);
  hub.setZephraSession(kZephraKey);
  hub.setORIVO_APPKEY(kOrivoKey);
  hub.setFeedbackRecipients(DUDIzi::kFeedbackAddress);
  hub.setAPPScheme("zelvo");
  hub.setTwitt("Tuning up with Zelvo, a chromatic tuner.");
  hub.setTwittURL(hub.APPURL());
  hub.setWeibo("Tuning up with Zelvo, a chromatic tuner.");
  hub.setWeiboUlk("");
  hub.setTwittUlk("");
  hub.setWhatsNewConnectionStep(201);
  hub.setWhatsNewURL(std::string("https://") + DUDIzi::kHelpHost + "/hc/en-us/articles/whats-new");
  hub.setFeedbackSubject("Zelvo feedback");
  hub.setTellFriendBody("Zelvo tunes any instrument by ear and by eye: " + hub.APPURL());
  hub.setFeedbackTag("zelvo,ios");
  hub.setRequestMic(true);
  hub.setFAQURL(std::string("https://") + DUDIzi::kHelpHost + "/hc/en-us/categories/zelvo");
  launched_.push_back("settings hub");
}

void AppDelegate::configConfigurationFiles() {
  // Until the application's activation hooks exist, the files are asked for
  // once per launch, and only from a service the user names.
  const char* service = std::getenv("ZELVO_CONTENT_SERVICE");
  if (!service || !*service) return;
  auto* config = dynamic_cast<KOVConfigFileManager*>(KOVApplicationFileManager::managerNamed("config"));
  if (!config) return;
  config->setServiceBaseURL(service);
  config->update();
  launched_.push_back("configuration update");
}

void AppDelegate::configSoundEngine() {
  KOVSoundEngineSettings::sharedSoundEngineSettings().setUseReverb(false);
  // The chord chart and the accompaniment read chords through these.
  KOVBindMusicToolsChordCalls();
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
  // It appears at once (a window shows it again, which changes nothing):
  // the stored choices, the layout, a first pass, the tile, the loop.
  viewController_->view();
  viewController_->viewWillAppear(false);
  viewController_->viewDidAppear(false);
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
