#include "app/AppDelegate.h"

#include <cstdlib>

#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentHubClient.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "analytics/zephra/ZephraDataSender.h"
#include "analytics/zephra/ZephraHubClient.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraUtil.h"
#include "app/KOVAudioSessionUtils.h"
#include "app/KOVInputViewController.h"
#include "app/KOVPlazaSessionBinding.h"
#include "app/KOVReferenceTone.h"
#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/KOVZELAudioController.h"
#include "app/KOVZELDownloadFileManager.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "app/settings/KOVCalibView.h"
#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFilePlayer.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URLOpener.h"
#include "gl/GLContext.h"
#include "gl/GLES.h"
#include "music_tools/KOVMusicToolsChordCalls.h"
#include "networking/NKNetworkActivityIndicatorManager.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVTip.h"
#include "services/notices/KOVStoreLink.h"
#include "services/social/KOVPZLikeViewController.h"
#include "services/ui/BABlockAlertView.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UIButton.h"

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
constexpr const char* kZephraKey = "T4QW8ZN2RB6KXJ3MPY5H";
constexpr const char* kOrivoKey = "9e41c07b2a6d38f5e0b1c74d";

}  // namespace

// The click on a promoted app's link, as the delegate reports it.
constexpr const char* kNotifADClickURL = "NotifAD_Click_URL";
constexpr const char* kEvJumpTo = "evJumpTo";

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
  // A run that fails after the launch returns without the will-terminate
  // move: the analytics client's fetches and uploads the launch began still
  // end before the process does.
  if (!launched_.empty()) OrivoAgent::finishQueuedWork();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  plat::UIApplication& application = plat::UIApplication::sharedApplication();
  if (application.delegate() == this) {
    application.setDelegate(nullptr);
    application.setForegroundPreparation(nullptr);
  }
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions() {
  if (!launched_.empty()) return true;
  configAnalyticsCollectors();
  configSettingsHub();
  configAudioSessionUtils();
  configConfigurationFiles();
  configSoundEngine();
  configAudioWiring();
  configStoreLinks();
  bindPlazaSessions();
  KOVPZLikeViewController::registerForPlazaFollowing();
  configPresetObserver();
  configIdleTimer();
  configMainScreen();
  configTuning();
  configLifecycle();
  return true;
}

void AppDelegate::configAudioSessionUtils() {
  KOVAudioSessionUtils::sharedUtils();
  launched_.push_back("audio-session utility");
}

void AppDelegate::configStoreLinks() {
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification& n) { jumpToStore(n.userInfo); }, kEvJumpTo);
  // The desktop is asked off the main thread about what the services open
  // (mail, web pages), so that their checks have an answer when needed.
  plat::URLOpener::shared().askAhead({"mailto:", "http:", "https:"});
  launched_.push_back("store-link observer");
}

int64_t AppDelegate::storeItemNumber(const std::string& link, const std::string& storeDomain) {
  return KOVStoreLink::identifierInLink(link, storeDomain).value_or(0);
}

void AppDelegate::jumpToStore(const plat::Value& userInfo) {
  const std::string link = userInfo["url"].stringValue();
  plat::Value parameters;
  parameters.set("url", plat::Value(link));
  KOVAnalyze::logEvent(kNotifADClickURL, parameters);
  // Where a store sheet exists, a link with an item number shows the item
  // in it; here every link goes to the desktop's handler.
  if (!link.empty()) plat::URLOpener::shared().openURL(link);
}

void AppDelegate::configIdleTimer() {
  plat::UIApplication::sharedApplication().setIdleTimerDisabled(true);
  launched_.push_back("idle timer off");
}

void AppDelegate::configLifecycle() {
  plat::UIApplication& application = plat::UIApplication::sharedApplication();
  application.setDelegate(this);
  // A window shown again starts the audio device anew: a sound server that
  // answers slowly is waited for off the main thread.
  application.setForegroundPreparation(&plat::AudioBackend::prepareDevice, &plat::AudioBackend::deviceNeedsPreparing);
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { recheckInputChannel(); }, kEvAudioInputAdded);
  launched_.push_back("input-device announcement");
}

void AppDelegate::applicationWillResignActive() {
  if (viewController_) viewController_->stopMonitor();
  // No drawing of the GL tiles stays pending while the program is away.
  if (plat::GLContext::currentContext() != nullptr) glFinish();
}

void AppDelegate::applicationDidEnterBackground() {
  // Another app taking our audio keeps it running; the results of start
  // and stop are the engine's to report.
  const bool connected =
      interAppConnected_ ? interAppConnected_() : audioController_ != nullptr && audioController_->connected();
  if (connected) return;
  KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
}

void AppDelegate::applicationWillEnterForeground() {
  KOVSoundEngine::sharedSoundEngine().mainAudioController().start();
}

void AppDelegate::applicationDidBecomeActive() {
  if (viewController_) viewController_->startMonitor();
  // The services library decides whether the rating tip is due.
  KOVTip::showRateTip(BaseUtils::getRootViewController());
}

void AppDelegate::applicationWillTerminate() {
  endBegan_ = std::chrono::steady_clock::now();
  analyticsStoresWaitForNoLock();
}

bool AppDelegate::applicationOpenURL(const std::string& url) {
  if (url.rfind("file://", 0) != 0) return false;
  if (viewController_ && viewController_->btnSetting() != nullptr) viewController_->btnSetting()->setAlpha(0.0);
  return true;
}

void AppDelegate::recheckInputChannel() { checkInput(true); }

void AppDelegate::checkInput(bool announce) {
  const plat::AudioSession& session = plat::AudioSession::shared();
  const plat::Bundle& bundle = plat::Bundle::mainBundle();
  const auto channels = int(session.inputChannels());
  const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
  const std::string device = current ? current->name : bundle.localizedStringForKey("Unknown Device", "", "");
  std::vector<std::string> labels = KOVAudioSessionUtils::dataSourceChannelNames();
  if (labels.empty()) {
    for (int i = 1; i <= channels; ++i) labels.push_back("Channel " + std::to_string(i));
  }
  std::string title = bundle.localizedStringForKey("%@ Has Been Found", "", "");
  if (const size_t at = title.find("%@"); at != std::string::npos) title.replace(at, 2, device);
  if (channels < 2) {
    if (!announce) return;
    BABlockAlertView::create(title, bundle.localizedStringForKey("Go to Settings for more information", "", ""),
                             {}, "OK", {})
        ->show();
    return;
  }
  auto choice = BABlockAlertView::create(
      title, bundle.localizedStringForKey("Please select input channel:", "", ""),
      [channels](BABlockAlertView&, int index) {
        // The chosen input channel feeds every channel of the engine's input.
        KOVSoundEngine::sharedSoundEngine().mainAudioController().setInputChannelSelection(
            std::vector<int>(size_t(channels) + 1, index));
      },
      "", {});
  for (const std::string& label : labels) choice->addButtonWithTitle(label);
  choice->show();
}

void AppDelegate::configSettingsHub() {
  KOVAnalyticsClients::install(&OrivoAgentHubClient::shared(), &ZephraHubClient::shared());
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setAPPID(kZelvoAppID);
  hub.setZephraSession(kZephraKey);
  hub.setORIVO_APPKEY(kOrivoKey);
  hub.setFeedbackRecipients(DUDIzi::kFeedbackAddress);
  hub.setAPPScheme("kovzel");
  hub.setTwitt("Zelvo from @Orbenta, Keep your music instruments always in tune!");
  hub.setTwittURL(hub.APPURL());
  hub.setWeibo("@Orbenta 的Zelvo超级给力，轻松搞定乐器调音！");
  hub.setWeiboUlk("");
  hub.setTwittUlk("");
  hub.setWhatsNewConnectionStep(201);
  hub.setWhatsNewURL(std::string("https://") + DUDIzi::kHelpHost + "/hc/en-us/articles/whats-new");
  hub.setFeedbackSubject("Zelvo 2.5.1 feedback");
  hub.setTellFriendBody("Download this App! KOV Zelvo " + hub.APPURL());
  hub.setFeedbackTag("zelvo,ios");
  hub.setRequestMic(true);
  hub.setFAQURL(std::string("https://") + DUDIzi::kHelpHost + "/hc/en-us/categories/zelvo");
  launched_.push_back("settings hub");
}

void AppDelegate::finishUploads() {
  const auto began = endBegan_.value_or(std::chrono::steady_clock::now());
  ZephraDataSender::finishUploads(began + kEndUploadsWait);
}

void AppDelegate::analyticsStoresWaitForNoLock() {
  ZephraUtil::endBegins();
  OrivoAgentInternal::endBegins();
}

void AppDelegate::abandonNetworkWork() {
  OrivoAgent::abandonQueuedWork();
  ZephraDataSender::abandonFinishingUploads();
}

void AppDelegate::configAnalyticsCollectors() {
  // How long the end of a run waits for the second client's uploads, and
  // how long each of its requests may take; set small by tests.
  if (const char* wait = std::getenv("ZELVO_EXIT_WAIT"); wait != nullptr && *wait != '\0') {
    OrivoAgent::setExitWait(std::strtod(wait, nullptr));
  }
  if (const char* deadline = std::getenv("ZELVO_ORIVO_DEADLINE"); deadline != nullptr && *deadline != '\0') {
    OrivoAgentInternal::setRequestDeadline(std::strtod(deadline, nullptr));
  }
  // A deployment names its collectors before the hub starts the clients;
  // without them the clients keep addresses that reach no one.
  const char* zephra = std::getenv("ZELVO_ANALYTICS_URL");
  const char* orivo = std::getenv("ZELVO_ORIVO_URL");
  const bool zephraNamed = zephra != nullptr && *zephra != '\0';
  const bool orivoNamed = orivo != nullptr && *orivo != '\0';
  if (zephraNamed) ZephraNetworkUtil::setServerURL(zephra);
  if (orivoNamed) {
    // The client appends its paths ("/app_logs") to the base.
    std::string base = orivo;
    while (!base.empty() && base.back() == '/') base.pop_back();
    OrivoAgentInternal::setLogHosts(base, base);
  }
  if (zephraNamed || orivoNamed) launched_.push_back("analytics collectors");
}

void AppDelegate::configConfigurationFiles() {
  // Whatever the library loads shows as network activity in the window.
  NKNetworkActivityIndicatorManager::sharedManager().setEnabled(true);
  // The services library's activation hook asks for the files at every
  // activation; here only the service is named, when the user names one.
  const char* service = std::getenv("ZELVO_CONTENT_SERVICE");
  if (!service || !*service) return;
  auto* config = dynamic_cast<KOVConfigFileManager*>(KOVApplicationFileManager::managerNamed("config"));
  if (!config) return;
  config->setServiceBaseURL(service);
  launched_.push_back("configuration service");
}

void AppDelegate::configSoundEngine() {
  KOVSoundEngineSettings::sharedSoundEngineSettings().setUseReverb(false);
  // The chord chart and the accompaniment read chords through these.
  KOVBindMusicToolsChordCalls();
  launched_.push_back("sound-engine settings");
}

void AppDelegate::configAudioWiring() {
  audioController_ = &KOVZELAudioController::sharedAudioController();
  // The input page chooses the channel that feeds this engine's tuner.
  KOVInputViewController::setDefaultController(&KOVSoundEngine::sharedSoundEngine().mainAudioController());
  static const SharedTunerReadings readings;  // as long-lived as the tuner
  KOVSettings::defaultSettings().setTunerReadings(&readings);
  // The concert-pitch page's chime plays once on the engine, then leaves it.
  KOVCalibView::setChimePlayer([](const std::string& path) {
    AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
    plat::Error error;
    std::shared_ptr<AGAudioFilePlayer> player = AGAudioFilePlayer::audioFilePlayerWithURL(path, controller, &error);
    if (!player) return;  // no chime is no reason to stop
    player->setRemoveUponFinish(true);
    controller.addChannels({player});
  });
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
  launched_.push_back("main screen");
}

void AppDelegate::configTuning() {
  KOVTunerSettings& tuning = KOVTunerSettings::sharedTunerSettings();
  KOVSettings::defaultSettings().setTunerSettings(&tuning);
  referenceTone_ = std::make_unique<KOVReferenceTone>(tuning, KOVSettings::defaultSettings(),
                                                      KOVWaveGenerator::sharedWaveGenerator());
  launched_.push_back("tuning");
}
