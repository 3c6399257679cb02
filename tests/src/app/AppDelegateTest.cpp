// The launch puts the program together: the services come to life in their
// order, a second launch makes nothing new, and the user's A4 reaches every
// part that tunes by it, at launch and when it changes later.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "app/AppDelegate.h"
#include "services/overlays/KOVInstructionOverlay.h"
#include "app/KOVAudioSessionUtils.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/OperationQueue.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "app/ViewController.h"
#include "app/KOVSettings.h"
#include "app/KOVZELAudioController.h"
#include "app/MusicalData.h"
#include "app/PListUtils.h"
#include "app/displays/KOVWaveGenerator.h"
#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "discovery/LocalServiceDiscovery.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "ui/Alert.h"
#include "ui/AlertView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "graphics/Image.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "net/PrivateKey.h"
#include "net/ServerTrust.h"
#include "testsupport/TempDir.h"
#include "services/KOVTip.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "services/KOVFileUpdate.h"
#include "support/AppTest.h"
#include "sys/HostTime.h"
#include "tuner/KOVSSPack.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"

namespace {

// On the virtual clock, with the program's audio back end: a recording read
// one cycle at a time, whose device keeps the engine's message exchange
// working while no cycle is asked for. The services a launch makes live
// until the process ends; a test of what the first launch starts runs in a
// process of its own (inFreshProcess).
class AppDelegateTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    plat::Clock::useVirtualTime();
    plat::AudioSession::shared().reset();
    plat::AudioBackend file;
    file.kind = plat::AudioBackend::Kind::File;
    file.inputFile = std::string(ZELVO_RESOURCES_DIR) + "/recordings/open-strings.wav";
    file.paced = true;
    ASSERT_EQ(plat::AudioBackend::select(file), noErr);
  }
  void TearDown() override {
    // The analytics clients' queues are done before the home goes.
    Zephra::shutdown();
    OrivoAgent::sharedInternal().creatQueue().waitUntilAllOperationsAreFinished();
    OrivoAgent::sharedInternal().sendQueue().waitUntilAllOperationsAreFinished();
    KOVSoundEngine::sharedSoundEngine().mainAudioController().stop();
    plat::AudioBackend::select({});
    plat::Clock::useRealTime();
    AppTest::TearDown();
  }

  // What every user of A4 uses: the tuner settings, the centre of A4 in the
  // map, the sound engine and the reference tone (on its default note, A4).
  static void expectA4(float stored) {
    const float built = static_cast<float>(KOVTempGenerator::truncatedA4(stored));
    const KOVTunerSettings& tuning = KOVTunerSettings::sharedTunerSettings();
    EXPECT_EQ(tuning.a4(), stored);
    const float* map = tuning.freqMap();
    EXPECT_EQ(map[KOVTempGenerator::kA4Index * KOVTempGenerator::kSlotsPerNote + KOVTempGenerator::kCentreSlot], built);
    EXPECT_NEAR(KOVSSPack::getTuningResult(built, map).cent, 0.0f, 0.01f);
    EXPECT_EQ(KOVSoundEngine::sharedSoundEngine().a440(), stored);
    EXPECT_EQ(KOVWaveGenerator::sharedWaveGenerator().playFreq(), built);
  }

  // Runs `body` in a process of its own, which tears down as this fixture does.
  void inFreshProcess(const std::function<void()>& body) {
    testsupport::inProcessOfItsOwn(body, [this] {
      TearDown();
      std::filesystem::remove_all(temp_.path());
    });
  }

  AppDelegate delegate_;
};

TEST_F(AppDelegateTest, LaunchMakesTheServicesInOrderAndASecondLaunchNothing) {
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  const std::vector<std::string> order{"settings hub",   "audio-session utility", "sound-engine settings",
                                       "audio wiring",   "store-link observer",   "preset-file observer",
                                       "idle timer off", "main screen",           "tuning",
                                       "input-device announcement"};
  EXPECT_EQ(delegate_.launched(), order);

  // The hub holds the program's facts and started both analytics clients:
  // the first one for real, with its session on disk ...
  EXPECT_EQ(DUDIzi::sharedDUDIzi().APPURL().find("/app/id0?"), std::string::npos);
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  EXPECT_EQ(hub.WhatsNewConnectionStep(), 201);
  EXPECT_EQ(hub.FeedbackSubject(), "Zelvo 2.5.1 feedback");
  EXPECT_EQ(hub.FeedbackTag(), "zelvo,ios");
  EXPECT_EQ(hub.Twitt(), "Zelvo from @Orbenta, Keep your music instruments always in tune!");
  EXPECT_EQ(hub.Weibo(), "@Orbenta 的Zelvo超级给力，轻松搞定乐器调音！");
  EXPECT_EQ(hub.TellFriendBody(), "Download this App! KOV Zelvo " + hub.APPURL());
  EXPECT_TRUE(ZephraGlobalVariableStorage::sharedInstance().startSessionCalled());
  ZephraSession::currentSession()->withSession([](ZephraSession* session) {
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->apiKey(), "T4QW8ZN2RB6KXJ3MPY5H");
    EXPECT_TRUE(std::filesystem::exists(ZephraSession::currentSessionFilePath()));
  });
  // ... and the second one with its key, sending at launch.
  EXPECT_EQ(OrivoAgent::sharedInstance().appKeyString(), "9e41c07b2a6d38f5e0b1c74d");
  EXPECT_EQ(OrivoAgent::orivoJobPolicy(), 1);

  // The reverb was off before the sound engine came to life.
  KOVSoundEngine& engine = KOVSoundEngine::sharedSoundEngine();
  EXPECT_EQ(engine.reverb(), nullptr);
  AGAudioController& controller = engine.mainAudioController();
  EXPECT_TRUE(controller.running());
  ASSERT_EQ(delegate_.audioController(), &KOVZELAudioController::sharedAudioController());
  const std::vector<AGAudioReceiver*> receivers = controller.inputReceivers();
  const std::vector<AGAudioPlayable*> channels = controller.channels();
  EXPECT_EQ(receivers, std::vector<AGAudioReceiver*>{&KOVTunerUtils::sharedTunerUtils()});
  EXPECT_EQ(std::count(channels.begin(), channels.end(), &KOVWaveGenerator::sharedWaveGenerator()), 1);
  // The settings model reads the shared tuner's levels.
  KOVTunerUtils::sharedTunerUtils().setResultVariance(99.0f);
  KOVSettings::defaultSettings().setUpdateAwayls(false);
  EXPECT_FALSE(KOVSettings::defaultSettings().smallerThanThread());

  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  EXPECT_EQ(delegate_.launched(), order);
  EXPECT_EQ(&engine.mainAudioController(), &controller);
  EXPECT_EQ(controller.inputReceivers(), receivers);
  EXPECT_EQ(controller.channels(), channels);

  // The preset-file observer listens, once: a delivered preset list is in use.
  plat::Value presets;
  plat::Value one;
  one.set("title", plat::Value("Delivered"));
  presets.set("Presets", plat::Value(plat::Value::Array{one}));
  std::filesystem::create_directories(std::filesystem::path(PListUtils::downloadedPresetsPath()).parent_path());
  ASSERT_TRUE(plat::writePropertyList(PListUtils::downloadedPresetsPath(), presets));
  plat::Value info;
  info.set(KOVApplicationFileNameKey, plat::Value("Presets.plist"));
  plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  ASSERT_EQ(MusicalData::getPresets().size(), 1u);
  EXPECT_EQ(MusicalData::getPresets()[0].title(), "Delivered");
}

TEST_F(AppDelegateTest, StoredA4ReachesEveryUserAtLaunchAndEveryChangeLater) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  ViewController::storeFirstRunDefaults();  // as zelvo does before storing --a4 442
  settings.setA4(442.0f);
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  expectA4(442.0f);

  settings.setA4(445.7f);
  expectA4(445.7f);

  // A preset writes A4 through the settings model too.
  MusicalData preset;
  preset.setA4(438.0f);
  preset.setTempSec(1);
  preset.setSelected();
  expectA4(438.0f);
}

TEST_F(AppDelegateTest, TemperamentAndTranspositionReachTheMapAndTheTone) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setA4(440.0f);
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  const KOVTunerSettings& tuning = KOVTunerSettings::sharedTunerSettings();
  KOVWaveGenerator& tone = KOVWaveGenerator::sharedWaveGenerator();

  settings.setIpTemperament({3, 0});
  EXPECT_EQ(tuning.temperament(), PListUtils::getTemperamentAtIndex({3, 0}));
  const auto cents = PListUtils::getTemperamentCents(PListUtils::getTemperamentAtIndex({3, 0}));
  ASSERT_TRUE(cents);
  EXPECT_NEAR(tone.playFreq(), 440.0f * std::pow(2.0f, (*cents)[9] / 1200.0f), 0.001f);

  settings.setTranspose(-2);
  EXPECT_EQ(tuning.transposition(), -2);
  // The tone note (A4 by default) now sounds a whole tone lower.
  EXPECT_EQ(tone.playFreq(), tuning.freqMap()[(4 * 12 + 9) * 10 + 5]);
  EXPECT_LT(tone.playFreq(), 400.0f);

  // The tone note follows the settings model's choice.
  settings.setCurrentOct(3);
  EXPECT_EQ(tone.playFreq(), tuning.freqMap()[(3 * 12 + 9) * 10 + 5]);
}

TEST_F(AppDelegateTest, LifecycleStopsAndStartsTheDisplayLoopAndTheAudio) {
  inFreshProcess([&] {
    ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
    plat::UIApplication& app = plat::UIApplication::sharedApplication();
    EXPECT_TRUE(app.isIdleTimerDisabled());
    ASSERT_EQ(app.delegate(), &delegate_);
    AGAudioController& audio = KOVSoundEngine::sharedSoundEngine().mainAudioController();
    ViewController& screen = *delegate_.viewController();
    bool interApp = false;
    delegate_.setInterAppConnected([&] { return interApp; });
    using Move = void (plat::UIApplication::*)();
    struct Step {
      const char* what;
      Move move;
      bool connected;
      bool monitoring, running;
    };
    const Step steps[] = {
        {"activation after launch", &plat::UIApplication::becomeActive, false, true, true},
        {"a second activation", &plat::UIApplication::becomeActive, false, true, true},
        {"focus lost", &plat::UIApplication::resignActive, false, false, true},
        {"focus back", &plat::UIApplication::becomeActive, false, true, true},
        {"minimised", &plat::UIApplication::enterBackground, false, false, false},
        {"restored", &plat::UIApplication::enterForeground, false, false, true},
        {"active again", &plat::UIApplication::becomeActive, false, true, true},
        {"minimised while another app takes the audio", &plat::UIApplication::enterBackground, true, false, true},
        {"restored, audio started again anyway", &plat::UIApplication::enterForeground, true, false, true},
        {"active while connected", &plat::UIApplication::becomeActive, true, true, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      interApp = step.connected;
      (app.*step.move)();
      EXPECT_EQ(screen.isMonitoring(), step.monitoring);
      EXPECT_EQ(audio.running(), step.running);
    }
    // Two activations made one display loop: ten ticks a second.
    int ticks = 0;
    screen.setTickObserver([&](bool) { ++ticks; });
    plat::RunLoop::main().runFor(1.0);
    screen.setTickObserver({});
    EXPECT_NEAR(ticks, 10, 1);
    app.resignActive();
    app.reset();
  });
}

// While a hub's connection graph connects the program, it keeps its audio
// in the background; once the hub leaves it out, it stops it again.
TEST_F(AppDelegateTest, AConnectionGraphKeepsTheAudioRunningInTheBackground) {
  inFreshProcess([&] {
    testsupport::TempDir discoveryDirectory;
    plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(discoveryDirectory.path()));
    KOVZELAudioController::setInterAppAudio(true, std::string("Zelvo test ").append(std::to_string(getpid())));
    ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
    LBLinkbusController* linkbus = delegate_.audioController()->linkbusController();
    ASSERT_NE(linkbus, nullptr);
    const std::optional<plat::PrivateKey> key = plat::PrivateKey::generateRSA(768);
    const std::string der = key->publicKeyDER();
    linkbus->setHubPublicKey(std::make_unique<plat::PublicKey>(*plat::PublicKey::fromRSAPublicKeyDER(der)));
    // Signed as the hub signs; sent here by a hub on this machine (the
    // program itself stands in for it).
    auto signedUpdate = [&](bool withSelf) {
      LBConnectionGraphUpdate update;
      if (withSelf) {
        update.peers.push_back({std::nullopt, linkbus->localEndpoint().name()});
        update.connections.push_back({0, LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput), 0,
                                      LBPort::numericIdentifierForName("Zelvo Input", LBPortTypeInput)});
      }
      return *LBSignedConnectionGraphUpdateMessage(update, *key);
    };
    plat::UIApplication& app = plat::UIApplication::sharedApplication();
    AGAudioController& audio = KOVSoundEngine::sharedSoundEngine().mainAudioController();
    app.becomeActive();

    linkbus->connectionGraphUpdateReceived(signedUpdate(true), linkbus->selfPeer());
    ASSERT_TRUE(linkbus->connected());
    app.enterBackground();
    EXPECT_TRUE(audio.running());
    app.enterForeground();
    app.becomeActive();

    linkbus->connectionGraphUpdateReceived(signedUpdate(false), linkbus->selfPeer());
    EXPECT_FALSE(linkbus->connected());
    app.enterBackground();
    EXPECT_FALSE(audio.running());
    app.reset();
    KOVZELAudioController::setInterAppAudio(false, {});
    plat::ServiceDiscovery::setShared(nullptr);
  });
}

TEST_F(AppDelegateTest, ANewInputDeviceIsAnnouncedAndItsChosenChannelFeedsTheTuner) {
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  testsupport::LogCapture alerts("alert: ");
  plat::AudioSession& session = plat::AudioSession::shared();
  AGAudioController& audio = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  plat::AlertPresenter& presenter = plat::AlertPresenter::current();
  auto port = [](const char* name, UInt32 channels, const char* source) {
    plat::AudioSessionPort p{"USBAudio", name, channels};
    if (*source) p.dataSources = {{source}}, p.selectedDataSource = source;
    return p;
  };
  struct Case {
    const char* what;
    std::vector<plat::AudioSessionPort> route;
    std::string title;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"a one-channel headset", {port("Headset", 1, "")}, "Headset Has Been Found", {"OK"}},
      {"two channels named by the source", {port("Duo", 2, "Guitar+Vocal")}, "Duo Has Been Found", {"Guitar", "Vocal"}},
      {"three pieces on two channels", {port("Duo", 2, "A+B+C")}, "Duo Has Been Found", {"Channel 1", "Channel 2"}},
      {"no input", {}, "Unknown Device Has Been Found", {"OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear();
    session.changeRoute({"Route", c.route, {{"Speaker", "Speaker", 2}}}, plat::kAudioSessionRouteChangeReason_Unknown);
    plat::NotificationCenter::defaultCenter().post(kEvAudioInputAdded);
    ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
    const plat::Alert& alert = *presenter.visibleAlerts()[0];
    EXPECT_EQ(alert.title(), c.title);
    EXPECT_EQ(alert.buttonTitles(), c.buttons);
    EXPECT_EQ(alerts.lines().size(), 1u);  // what nobody may answer, said once
    if (c.buttons.size() == 2) {
      ASSERT_TRUE(presenter.pressButton(1));
      EXPECT_EQ(audio.inputChannelSelection(), (std::vector<int>{1, 1, 1}));
    } else {
      ASSERT_TRUE(presenter.pressButton(0));
    }
  }
  // Without announcing, a one-channel device shows nothing.
  session.changeRoute({"Route", {port("Headset", 1, "")}, {}}, plat::kAudioSessionRouteChangeReason_Unknown);
  delegate_.checkInput(false);
  EXPECT_TRUE(presenter.visibleAlerts().empty());
}

TEST(AppDelegateStoreLinks, ItemNumbersComeFromLinksToTheStoresDomainOnly) {
  struct Case {
    const char* link;
    int64_t item;
  };
  const Case cases[] = {
      {"http://store.zelvo.invalid/app/id310031?mt=8", 310031},
      {"https://store.zelvo.invalid/us/app/zelvo/id42", 42},
      {"http://store.zelvo.invalid/app/id?mt=8", 0},             // no digits
      {"http://store.zelvo.invalid/", 0},                        // no id
      {"http://storeXzelvo.invalid/app/id7", 0},                 // the dots are dots
      {"http://other.example/app/id310031", 0},                  // another domain
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(AppDelegate::storeItemNumber(c.link, "store.zelvo.invalid"), c.item);
  }
  EXPECT_EQ(AppDelegate::storeItemNumber("http://apps.example.org/x/id9", "apps.example.org"), 9);
}

TEST_F(AppDelegateTest, AStoreLinkIsLoggedAndOpensOncePerPost) {
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  std::vector<std::string> opened;
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                        [&](const std::string& url) { return opened.push_back(url), true; }});
  const std::string link = "http://store.zelvo.invalid/app/id310031?mt=8";
  plat::NotificationCenter::defaultCenter().post("evJumpTo", nullptr, plat::Value::Dictionary{{"url", link}});
  EXPECT_EQ(opened, std::vector<std::string>{link});
  // Logged to both clients: the second one's event record with the link as
  // its label, the first one's session with the link as a parameter. The
  // services library's own handler logs its click event for the same post.
  bool logged = false, loggedByServices = false;
  for (const ORANRecord& event : OrivoAgent::sharedInternal().instanceData().events) {
    logged = logged || (event.attributes["tag"] == plat::Value("NotifAD_Click_URL") &&
                        event.attributes["label"] == plat::Value(link));
    loggedByServices = loggedByServices || (event.attributes["tag"] == plat::Value("AD_Click_URL") &&
                                            event.attributes["label"] == plat::Value(link));
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(loggedByServices);
  ZephraSession::currentSession()->withSession([&](ZephraSession* session) {
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(session->eventLog().empty());
    EXPECT_EQ(session->eventLog().back()->name(), "NotifAD_Click_URL");
    EXPECT_EQ(session->eventLog().back()->parameters().at("url"), plat::Value(link));
  });
  // A post without a link opens nothing.
  plat::NotificationCenter::defaultCenter().post("evJumpTo");
  EXPECT_EQ(opened.size(), 1u);
  plat::URLOpener::shared().setBackend({});
}

// A file handed to the program (a file dropped on the window) hides the main
// screen's settings button; another URL changes nothing. The first launch of
// a version opens what's new and records the version, so the next does not.
TEST_F(AppDelegateTest, AFileURLHidesTheSettingsButtonAndWhatsNewShowsOncePerVersion) {
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  ViewController& screen = *delegate_.viewController();
  ASSERT_NE(screen.viewInstruction(), nullptr);
  EXPECT_EQ(screen.viewInstruction()->superview(), screen.view().get());
  EXPECT_FALSE(BaseUtils::isNewVersion());

  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  struct Case {
    const char* url;
    bool taken;
    double alpha;
  };
  const Case cases[] = {
      {"https://zelvo.invalid/song.wav", false, 1.0},
      {"zelvo://open", false, 1.0},
      {"file:///tmp/song%20one.wav", true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(app.openURL(c.url), c.taken);
    EXPECT_EQ(screen.btnSetting()->alpha(), c.alpha);
  }
  app.reset();
}

// Every activation asks for the rating tip: once the program has gone to
// the background as often as configured, it shows over the main screen.
TEST_F(AppDelegateTest, TheRatingTipShowsInTheWindowOnceTheUseCountIsReached) {
  startedThisVersionBefore();
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->setRootViewController(delegate_.viewControllerPointer());
  window->makeKeyWindow();
  plat::WindowAlertPresenter drawn(*window);
  plat::AlertPresenter::install(&drawn);
  testsupport::LogCapture quiet;
  plat::UserDefaults& stored = plat::UserDefaults::standardUserDefaults();
  stored.setInteger(KOVTip::kDefaultTimesToShowTip - 1, KOVTip::kStartTimesKey);

  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  app.becomeActive();
  EXPECT_TRUE(drawn.visibleAlerts().empty());  // one use short
  app.enterBackground();
  app.becomeActive();
  EXPECT_EQ(stored.integerForKey(KOVTip::kStartTimesKey), KOVTip::kDefaultTimesToShowTip);
  ASSERT_EQ(drawn.visibleAlerts().size(), 1u);
  EXPECT_EQ(drawn.visibleAlerts()[0]->title(), "Do you love this update?");
  // The program names its what's-new article: a third button leads there.
  EXPECT_EQ(drawn.visibleAlerts()[0]->buttonTitles().size(), 3u);
  ASSERT_EQ(drawn.alertWindow().subviews().size(), 1u);
  EXPECT_FALSE(drawn.alertWindow().isHidden());
  plat::RunLoop::main().runFor(0.5);
  const plat::Image picture = plat::renderScreen(*window, 2.0);
  EXPECT_TRUE(picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/rating-tip-over-the-main-screen.png"));

  // Not again in this version, however often the program comes back.
  drawn.visibleAlerts()[0]->cancel();
  app.enterBackground();
  app.becomeActive();
  EXPECT_TRUE(drawn.visibleAlerts().empty());
  plat::AlertPresenter::install(nullptr);
  app.resignActive();
  window->setRootViewController(nullptr);
  app.reset();
}

// A deployment names the collectors in the environment: each client
// reports there from the launch on (the first its session report at the
// start, the second its launch once the program is active).
TEST_F(AppDelegateTest, TheAnalyticsClientsReportToTheCollectorsTheEnvironmentNames) {
  testsupport::LoopbackServer zephra;
  testsupport::LoopbackServer orivo;
  zephra.handle("/zephra/report", [](const testsupport::RecordedRequest&) {
    return testsupport::Reply(200, "", "application/octet-stream");
  });
  orivo.handle("/app_logs", [](const testsupport::RecordedRequest&) {
    return testsupport::Reply(200, "{\"success\": \"ok\"}");
  });
  // The uploads take real time, and the wait is bounded in it.
  plat::Clock::useRealTime();
  testsupport::ScopedEnvironment first("ZELVO_ANALYTICS_URL", zephra.url("/zephra/report"));
  testsupport::ScopedEnvironment second("ZELVO_ORIVO_URL", orivo.url(""));
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions());
  const std::vector<std::string>& launched = delegate_.launched();
  // The collectors are named before the settings hub starts the clients.
  ASSERT_GE(launched.size(), 2u);
  EXPECT_EQ(launched[0], "analytics collectors");
  EXPECT_EQ(launched[1], "settings hub");

  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  app.becomeActive();
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return zephra.hits("/zephra/report") > 0; }));
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return orivo.hits("/app_logs") > 0; }));
  app.resignActive();
  OrivoAgent::sharedInternal().sendQueue().waitUntilAllOperationsAreFinished();
  app.reset();
}

}  // namespace
