#include "app/ViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "app/displays/KOVTileSwitchView.h"
#include "app/displays/KOVTunerBase.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/KOVRecordingAnalytics.h"
#include "support/AppTest.h"
#include "support/TunerFakes.h"
#include "sys/HostTime.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UILabel.h"

namespace {

// What the settings model asks of the tuner, as the launch installs it.
struct TunerReadings final : KOVTunerReadings {
  const KOVTunerUtils* tuner = nullptr;
  float averagePower() const override { return tuner->averagePower(); }
  float resultVariance() const override { return tuner->resultVariance(); }
  float resultVarianceThreshold() const override { return tuner->resultVarianceThreshold(); }
  TuningRST result() const override { return tuner->result(); }
};

// Receivers that write their name into one log, so the order shows.
struct Log {
  std::vector<std::string> calls;
};
struct FreqHeader final : KOVToneFreqReceiver {
  Log& log;
  float last = 0;
  explicit FreqHeader(Log& l) : log(l) {}
  void updateInformationWithFreq(float f) override { log.calls.push_back("freq"), last = f; }
};
struct TempHeader final : KOVToneTempReceiver {
  Log& log;
  explicit TempHeader(Log& l) : log(l) {}
  void updateInformationWithFreq(TuningRST, float, const std::string&, int32_t) override {
    log.calls.push_back("temp");
  }
};
struct Panel final : KOVTunerBase {
  Log& log;
  std::string name;
  Panel(Log& l, std::string n) : log(l), name(std::move(n)) {}
  void updateInformationWithFreq(TuningRST) override { log.calls.push_back(name); }
};

struct ViewControllerTest : AppTest {
  KOVRecordingAnalytics analytics;

  void SetUp() override {
    AppTest::SetUp();
    startedThisVersionBefore();
    plat::Clock::useVirtualTime(1'000'000'000);
    tuner = std::make_unique<KOVTunerUtils>(tuning, detector, meter);
    readings.tuner = tuner.get();
    settings().setTunerReadings(&readings);
    KOVAnalyticsClients::install(&analytics, &analytics);
  }
  void TearDown() override {
    KOVAnalyticsClients::install(nullptr, nullptr);
    screen.reset();
    plat::RunLoop::main().runFor(5);
    settings().setTunerReadings(nullptr);
    tuner.reset();
    settings().setTunerSettings(nullptr);
    plat::Clock::useRealTime();
    AppTest::TearDown();
  }
  static KOVSettings& settings() { return KOVSettings::defaultSettings(); }
  // As at launch: the screen loads the stored choices before the settings
  // model takes charge of the tuner settings.
  ViewController& loaded() {
    screen->view();
    screen->viewLoad();
    settings().setTunerSettings(&tuning);
    screen->setTickObserver([this](bool accepted) { log.calls.push_back(accepted ? "tile:shown" : "tile:kept"); });
    screen->setViewHToneFreq(&freq);
    screen->setViewHToneTemp(&temp);
    screen->setViewWheelPlate(&wheel);
    screen->setViewWheelPlateH(&wheelH);
    screen->setViewBandNote(&band);
    return *screen;
  }
  float centreOfA4() const {
    return screen->fMap()[KOVTempGenerator::kA4Index * KOVTempGenerator::kSlotsPerNote + KOVTempGenerator::kCentreSlot];
  }

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  FakeDetector detector{-1};  // nothing heard yet
  FixedMeter meter{-20, -10};
  std::unique_ptr<KOVTunerUtils> tuner;
  TunerReadings readings;
  KOVWaveGenerator tone;
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>(tuning, tone);
  Log log;
  FreqHeader freq{log};
  TempHeader temp{log};
  Panel wheel{log, "wheel"}, wheelH{log, "wheelH"}, band{log, "band"};
};

TEST_F(ViewControllerTest, FirstStartStoresTheDefaultsAndBuildsTheMapFromThem) {
  settings().setTranspose(3);  // replaced by the first start
  screen->view();
  plat::UserDefaults& d = plat::UserDefaults::standardUserDefaults();
  // (The temperament choice is stored too; the settings model then moves it
  // off the user's own group while that is empty.)
  EXPECT_FALSE(d.objectForKey(kSettingsTemperamentKey).isNull());
  EXPECT_FALSE(ViewController::storeFirstRunDefaults());
  for (const char* key : {kSettingsTilesKey, kSettingsNotationKey}) {
    EXPECT_EQ(d.dictionaryForKey(key)["sec"].integerValue(), 0) << key;
    EXPECT_EQ(d.dictionaryForKey(key)["row"].integerValue(), 0) << key;
  }
  EXPECT_EQ(settings().a4(), 440.0f);
  EXPECT_EQ(settings().transpose(), 0);
  EXPECT_EQ(settings().waveForm(), 0);
  EXPECT_TRUE(settings().showCent());
  EXPECT_TRUE(settings().showFreq());
  EXPECT_EQ(settings().manualMode(), 0);
  EXPECT_EQ(settings().needleDamper(), 1);
  EXPECT_FALSE(screen->tiles().isNull());
  EXPECT_EQ(screen->lastTile(), -1);
  settings().setTunerSettings(&tuning);
  ASSERT_EQ(screen->fMap(), tuning.freqMap());
  EXPECT_EQ(centreOfA4(), 440.0f);
  EXPECT_EQ(screen->ttClr(), nullptr);  // the tile comes when the screen appears
  screen->viewLoad();
  EXPECT_NE(dynamic_cast<KOVTuningViewController*>(screen->ttClr()), nullptr);
}

TEST_F(ViewControllerTest, StoredChoicesAreKeptAndA4IsTruncatedForTheMap) {
  settings().setIndexPath({1, 0}, kSettingsTemperamentKey);  // not a first start; no "cTiles"
  settings().setA4(441.7f);
  settings().setWaveForm(7);  // a delivered preset may carry anything
  plat::UserDefaults::standardUserDefaults().removeObjectForKey(kSettingsTilesKey);
  loaded();
  analytics.clear();
  screen->setModes();
  EXPECT_EQ(settings().a4(), 441.7f);
  EXPECT_TRUE(screen->tiles().isNull());
  EXPECT_EQ(centreOfA4(), 441.0f);

  // What the first client, which takes the parameters whole, was told.
  std::vector<KOVRecordingAnalytics::Call> events;
  for (const auto& call : analytics.calls()) {
    if (call.client == "Zephra") events.push_back(call);
  }
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  ASSERT_EQ(names, (std::vector<std::string>{"Temp_Set", "Tile_Set", "Notation_Set", "A4_Set", "Trans_Set", "Wave_Set",
                                             "Damper_Set"}));
  EXPECT_NEAR(events[3].argument["a4_value"].realValue(), 441.7, 1e-4);
  EXPECT_EQ(events[5].argument["wave_name"].stringValue(), "out of range: 7");
}

TEST_F(ViewControllerTest, NewVersionResetsNotationAndDamperOnce) {
  plat::UserDefaults::standardUserDefaults().removeObjectForKey("version");
  settings().setIndexPath({1, 0}, kSettingsTemperamentKey);
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    if (recorded) BaseUtils::recordVersion();
    settings().setIpNotation({1, 0});
    settings().setNeedleDamper(2);
    screen->loadPref();
    EXPECT_EQ(settings().ipNotation(), (recorded ? plat::IndexPath{1, 0} : plat::IndexPath{0, 0}));
    EXPECT_EQ(settings().needleDamper(), recorded ? 2 : 1);
  }
}

TEST_F(ViewControllerTest, TickHandsTheResultOnInOrderAndOnlyAsFarAsTheStateAllows) {
  loaded();
  struct Case {
    const char* what;
    bool updateAwayls, animating, unstable;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"first pass, unstable", true, false, true, {"freq", "temp", "wheel", "wheelH", "band", "tile:shown"}},
      {"stable", false, false, false, {"freq", "temp", "wheel", "wheelH", "band", "tile:shown"}},
      {"unstable: tile only", false, false, true, {"freq", "temp", "tile:kept"}},
      {"animating", false, true, false, {"freq"}},
      {"animating, first pass", true, true, false, {"freq", "temp", "wheel", "wheelH", "band", "tile:shown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings().setUpdateAwayls(c.updateAwayls);
    screen->setIsAnimating(c.animating);
    // The tuner has published A2; now it hears it steadily or not.
    detector.hear(110.3f, true);
    tuner->runLoop();
    detector.hear(110.3f, !c.unstable);
    tuner->runLoop();
    log.calls.clear();
    screen->onTick();
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(settings().updateAwayls(), c.animating && !c.updateAwayls ? c.updateAwayls : false);
  }
  auto* needle = dynamic_cast<KOVTuningViewController*>(screen->ttClr());
  ASSERT_NE(needle, nullptr);
  EXPECT_EQ(needle->lblNote()->text() + needle->lblOct()->text(), "A2");
}

TEST_F(ViewControllerTest, ToneFollowsTheToneNoteAndNeverPlaysAnOutOfRangeNote) {
  loaded();
  settings().setWaveForm(2);
  screen->setPlaying(true);
  screen->onTick();
  EXPECT_TRUE(tone.playing());
  EXPECT_EQ(tone.playFreq(), 440.0f);
  EXPECT_EQ(tone.waveForm(), 2);

  // Out of range, by transposition or by a stored note off the map: the
  // tone keeps what it had, the header is told the marker.
  struct Case {
    int32_t octave, note;
    int64_t transposition;
  };
  for (const Case& c : {Case{8, 11, 1}, Case{9, 0, 0}, Case{4, 12, 0}, Case{-1, 0, 0}, Case{4, -1, 0}}) {
    settings().setCurrentOct(c.octave);
    settings().setCurrentNote(c.note);
    settings().setTranspose(c.transposition);
    screen->onTick();
    EXPECT_EQ(freq.last, ViewController::kOutOfRange) << c.octave << " " << c.note;
    EXPECT_TRUE(tone.playing());
    EXPECT_EQ(tone.playFreq(), 440.0f);
  }

  // A low sine hands over to the tone switch, which stops the tone.
  settings().setTranspose(0);
  settings().setCurrentOct(3);
  settings().setCurrentNote(0);
  settings().setWaveForm(0);
  screen->onTick();
  EXPECT_FALSE(screen->playing());
  screen->onTick();
  EXPECT_FALSE(tone.playing());
  // Unless the user asked not to be reminded.
  screen->setDoNotShowToneAlert(true);
  screen->setPlaying(true);
  screen->onTick();
  EXPECT_TRUE(tone.playing());
  EXPECT_NEAR(tone.playFreq(), 130.81f, 0.01f);
}

// The tuner's own 10 ms loop and the screen's 0.1 s loop on one clock: the
// tile follows what the detector hears, keeps the note through a silence
// (fading it), and before the first note only the first pass, which is
// forced, shows the all-zero result.
TEST_F(ViewControllerTest, TileFollowsTheRealTunerThroughTheLoop) {
  loaded();
  std::vector<bool> accepted;
  screen->setTickObserver([&](bool a) { accepted.push_back(a); });
  auto* needle = dynamic_cast<KOVTuningViewController*>(screen->ttClr());
  ASSERT_NE(needle, nullptr);
  auto shown = [&] { return needle->lblNote()->text() + needle->lblOct()->text() + " " + needle->lblCent()->text(); };
  screen->startMonitor();

  plat::RunLoop::main().runFor(0.35);  // nothing heard yet
  EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(shown(), "C0 0.0");

  detector.hear(110.3f, true);  // A2, 4.7 cents sharp
  plat::RunLoop::main().runFor(0.3);
  EXPECT_EQ(shown(), "A2 4.7");
  EXPECT_TRUE(accepted.back());

  detector.hear(-1, false);  // silence: the note stays and fades
  accepted.clear();
  plat::RunLoop::main().runFor(2);
  EXPECT_EQ(accepted, std::vector<bool>(20, false));
  EXPECT_EQ(shown(), "A2 4.7");
  EXPECT_NEAR(needle->lblNote()->presentationAlpha(), KOVNoteViewController::kFadedAlpha, 1e-6);

  detector.hear(196.0f, true);  // G3
  plat::RunLoop::main().runFor(0.2);
  EXPECT_EQ(shown(), "G3 0.0");
  EXPECT_EQ(needle->lblNote()->textColor(), KOVNoteViewController::kGreen);
  screen->stopMonitor();
}

// Dragging a tile down opens the chooser; a choice closes it and builds
// the chosen tile.
TEST_F(ViewControllerTest, ChooserSwapsTheTile) {
  loaded();
  ASSERT_NE(screen->tileSwitch(), nullptr);
  const auto shows = [this] { return !screen->tileSwitch()->isHidden() && screen->tileSwitch()->alpha() > 0; };
  EXPECT_FALSE(shows());
  plat::NotificationCenter::defaultCenter().post(kShowTileSwitch);
  plat::RunLoop::main().runFor(1);
  EXPECT_TRUE(shows());
  EXPECT_EQ(screen->view()->subviews().back().get(), screen->tileSwitch());
  screen->tileSwitch()->element(3)->selectTile();
  plat::RunLoop::main().runFor(1);
  EXPECT_NE(dynamic_cast<KOVCurveViewController*>(screen->ttClr()), nullptr);
  EXPECT_FALSE(shows());
  EXPECT_EQ(screen->ttClr()->view()->superview(), screen->view().get());
  EXPECT_EQ(settings().tilesIndex(), 3);
}

TEST_F(ViewControllerTest, LoopRunsOnOneTimerTenTimesASecond) {
  loaded();
  int ticks = 0;
  screen->setTickObserver([&](bool) { ++ticks; });
  screen->startMonitor();
  screen->startMonitor();
  plat::RunLoop::main().runFor(1.05);
  EXPECT_EQ(ticks, 10);
  screen->stopMonitor();
  EXPECT_FALSE(screen->isMonitoring());
  plat::RunLoop::main().runFor(1);
  EXPECT_EQ(ticks, 10);
}

}  // namespace
