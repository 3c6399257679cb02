#include "tuner/KOVSoundEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <set>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioUnitRegistry.h"
#include "audio/MixerUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "midi/MusicDevice.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "midi/SamplerUnit.h"
#include "support/ManualStereo.h"
#include "support/Tones.h"
#include "testsupport/ScopedPaths.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngineChart.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVTab.h"
#include "tuner/KOVTabChart.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVTunerSettings.h"

namespace {

class FakeChart final : public KOVSoundEngineChart {
 public:
  bool loaded = true;
  int32_t beats = 4;
  std::vector<std::string> banks;
  std::set<int32_t> drums;
  bool hasCurrentChart() const override { return loaded; }
  int32_t beatsPerBar() const override { return beats; }
  std::vector<std::string> trackSoundbanks() const override { return banks; }
  bool drumNoteUsed(int32_t note) const override { return drums.count(note) != 0; }
};

class Monitor final : public KOVSoundEngineMonitor {
 public:
  std::vector<std::string> heard;
  std::vector<std::pair<KOVBarTimeCode, Changes>> ticks;
  void SEPlayed() override { heard.push_back("played"); }
  void SEStopped() override { heard.push_back("stopped"); }
  void SETick(const KOVBarTimeCode& time, const Changes& changes) override {
    heard.push_back("tick");
    ticks.emplace_back(time, changes);
  }
  void SEJumpedTo(const KOVBarTimeCode& time) override {
    heard.push_back("jumped " + std::to_string(time.bar) + ":" + std::to_string(time.beat));
  }
};

// Stands in for the sampler where the player's timing matters: notes which
// unit heard what, at which frame of the output.
class FrameRecorder final : public plat::MusicDevice {
 public:
  struct Heard {
    const void* unit;
    UInt32 status, note;
    long long frame;
  };
  static std::vector<Heard>& log() {
    static std::vector<Heard> heard;
    return heard;
  }
  explicit FrameRecorder(const AudioComponentDescription& d) : MusicDevice(d, 0, 1) {}
  OSStatus midiEvent(UInt32 status, UInt32 d1, UInt32, UInt32) override {
    log().push_back({this, status & 0xF0, d1, -1});
    return noErr;
  }
  OSStatus renderThreadMIDIEvent(UInt32 status, UInt32 d1, UInt32, UInt32 offset) override {
    if ((status & 0xF0) == 0x90) log().push_back({this, status & 0xF0, d1, rendered_ + offset});
    return noErr;
  }

 protected:
  OSStatus renderOutput(const RenderState&, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data) override {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
      std::fill_n(static_cast<char*>(data->mBuffers[b].mData), data->mBuffers[b].mDataByteSize, 0);
    rendered_ += frames;
    return noErr;
  }

 private:
  long long rendered_ = 0;
};

void useFrameRecorders() {
  const AudioComponentDescription d = KOVSamplerDescription();
  plat::registerAudioUnitType(d.componentType, d.componentSubType, d.componentManufacturer,
                              [](const AudioComponentDescription& c) { return std::make_unique<FrameRecorder>(c); });
  FrameRecorder::log().clear();
}

class KOVSoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = tones::selectManualStereoDevice();
    ASSERT_TRUE(device_);
    KOVTunerSettings::sharedTunerSettings().setA4(440.0f);
    controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
    engine_ = std::make_unique<KOVSoundEngine>(*controller_, false);
  }
  void TearDown() override {
    // Channels leave a stopped controller at once; a running one would
    // wait for render cycles nobody pumps.
    controller_->stop();
    engine_.reset();
    controller_.reset();
    KOVTunerSettings::sharedTunerSettings().setA4(440.0f);
    plat::registerSamplerUnitType();
    tones::deselectManualStereoDevice();
  }
  plat::AudioUnit* unitOf(const std::string& bank) const {
    AGAudioUnitChannel* channel = engine_->samplerChannel(bank);
    return channel ? channel->audioUnit() : nullptr;
  }
  // Renders `frames` of output (left channel).
  std::vector<float> pump(size_t frames) { return tones::renderLeft(*device_, frames, 441); }
  // Renders and lets the main run loop (the tick) follow, 10 ms at a time.
  void playFor(double seconds) {
    for (int k = 0; k < static_cast<int>(std::lround(seconds * 100)); ++k) {
      pump(441);
      plat::RunLoop::current().runFor(0.01);
    }
  }
  double centsOfNote(int32_t index, uint32_t note, double expectedHz) {
    engine_->playNoteOn(index, note, 110);
    const std::vector<float> s = pump(44100);
    engine_->playNoteOff(index, note);
    pump(8820);
    return tones::centsBetween(tones::detectedFrequency(s, 11025, s.size()), expectedHz);
  }
  // A sequence of one empty track (0) and one track per sampler.
  std::shared_ptr<plat::MusicSequence> sequenceWithTracks(size_t samplers) {
    auto sequence = std::make_shared<plat::MusicSequence>();
    sequence->newTrack();
    for (size_t i = 0; i < samplers; ++i) sequence->newTrack();
    return sequence;
  }
  void givePlayer(std::shared_ptr<plat::MusicSequence> sequence) {
    engine_->setMusicSequence(std::move(sequence));
    engine_->setMusicPlayer(std::make_shared<plat::MusicPlayer>());
    engine_->setupPlayer();
  }

  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::unique_ptr<AGAudioController> controller_;
  std::unique_ptr<KOVSoundEngine> engine_;
};

TEST(KOVSoundEngineTuning, CoarseAndFineForAConcertPitch) {
  const struct {
    float a440, coarse, fine;
  } cases[] = {
      {440.0f, 0, 0},     {415.3f, -1, -0.02f}, {446.0f, 0, 23.45f},  {434.0f, 0, -23.77f},
      {400.0f, -1, -65.0f}, {466.2f, 1, 0.13f},   {880.0f, 12, 0.0f},
  };
  for (const auto& c : cases) {
    const KOVSoundEngine::Tuning t = KOVSoundEngine::samplerTuning(c.a440);
    EXPECT_EQ(t.coarse, c.coarse) << c.a440;
    EXPECT_NEAR(t.fine, c.fine, 0.01) << c.a440;
  }
}

TEST_F(KOVSoundEngineTest, SamplersPlayAtTheConcertPitch) {
  // Samplers join before the start: a running controller waits for its audio thread.
  ASSERT_EQ(engine_->addSampler("sinwave"), 0);
  ASSERT_EQ(engine_->addSampler("Piano3"), 1);
  ASSERT_TRUE(controller_->start());
  // Without a chart the set stays and is retuned, to a fraction of a cent:
  // 442 Hz is 7.85 cents above 440, 446 Hz 23.45.
  for (float a4 : {440.0f, 415.3f, 442.0f, 446.0f}) {
    KOVTunerSettings::sharedTunerSettings().setA4(a4);
    EXPECT_EQ(engine_->a440(), a4);
    EXPECT_NEAR(centsOfNote(0, 69, a4), 0.0, 0.1) << a4;
  }
  KOVTunerSettings::sharedTunerSettings().setA4(442.0f);
  EXPECT_NEAR(centsOfNote(1, 57, 221.0), 0.0, 5.0);
}

TEST_F(KOVSoundEngineTest, ARebuiltGraphGetsItsSamplersTuningAndTracksBack) {
  FakeChart chart;
  chart.banks = {"sinwave", "KOVDrumLite"};
  chart.drums = {36, 42};
  engine_->setChartSource(&chart);
  engine_->loadSamplerWithCurrentTab();
  givePlayer(sequenceWithTracks(2));
  KOVTunerSettings::sharedTunerSettings().setA4(446.0f);
  device_->failNextStarts(1);  // recovery rebuilds the graph
  ASSERT_TRUE(controller_->start());
  ASSERT_NE(unitOf("sinwave"), nullptr);
  EXPECT_EQ(tones::samplesIn(unitOf("KOVDrumLite")), 2u);  // thinned again
  // The tracks go to the new nodes: the old ones are gone.
  EXPECT_EQ(engine_->musicSequence()->track(2)->destNode(), engine_->samplerChannel("KOVDrumLite")->audioGraphNode());
  EXPECT_EQ(engine_->musicSequence()->auGraph(), controller_->audioGraph());
  EXPECT_NEAR(centsOfNote(0, 69, 446.0), 0.0, 1.0);
}

TEST_F(KOVSoundEngineTest, PlaybackGoesOnInARebuiltGraph) {
  ASSERT_EQ(engine_->addSampler("sinwave"), 0);
  auto sequence = sequenceWithTracks(1);
  sequence->track(1)->newMIDINoteEvent(1.0, {0, 69, 110, 0, 2.0f});
  givePlayer(sequence);
  ASSERT_TRUE(controller_->start());
  engine_->playMIDI();
  pump(11025);  // a quarter of a second: the note is still ahead
  // Recovery from a failed start tears the graph down with the player's
  // output unit and samplers in it.
  controller_->stop();
  device_->failNextStarts(1);
  ASSERT_TRUE(controller_->start());
  EXPECT_TRUE(engine_->midiIsPlaying());
  const std::vector<float> s = pump(44100);
  EXPECT_NEAR(engine_->getPlayerTime(), 2.5, 0.02);  // it went on from where it was
  EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 22050, s.size()), 440.0), 0.0, 1.0);
}

TEST_F(KOVSoundEngineTest, AChartsAccompanimentPlaysOnItsBeatsInFourFourWithoutATimeSignature) {
  namespace fs = std::filesystem;
  testsupport::TempDir bundle, home;
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/KOVDrumLite.aupreset", bundle / "KOVDrumLite.aupreset");
  fs::copy(std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/KOVDrumLite", bundle / "KOVDrumLite", fs::copy_options::recursive);
  plat::MusicSequence pattern;  // kick on 0 and 2, hi-hat on 1 and 3
  for (int beat = 0; beat < 4; ++beat)
    pattern.newTrack()->newMIDINoteEvent(beat, {0, uint8_t(beat % 2 ? 42 : 36), 120, 0, 0.25f});
  const std::vector<uint8_t> smf = pattern.toSMF();
  std::ofstream(bundle / "beat.mid", std::ios::binary)
      .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));
  testsupport::ScopedMainBundle inBundle(bundle.path());
  testsupport::ScopedHome inHome(home.path());
  plat::Value::Array tracks{plat::Value(plat::Value::Dictionary{{"id", "d"}, {"method", "-"}, {"soundbank", "KOVDrumLite"}})};
  plat::Value::Array placements{plat::Value(plat::Value::Dictionary{
      {"pattern", "beat"}, {"start", 0}, {"len", 16}, {"pstart", 0}, {"plen", 4}})};
  KOVTab::loadTab(plat::Value(plat::Value::Dictionary{
      {"tempo", 120}, {"tracks", plat::Value(tracks)},
      {"patterns", plat::Value(plat::Value::Dictionary{{"d", plat::Value(placements)}})}}));  // no "ts"

  KOVMIDIGenerator& generator = KOVMIDIGenerator::sharedKOVMIDIGenerator();
  ASSERT_NE(generator.generatePlayerWithCurrentTab(), nullptr);
  engine_->setChartSource(&KOVTabChart::shared());
  engine_->loadSamplerWithCurrentTab();
  EXPECT_EQ(tones::samplesIn(unitOf("KOVDrumLite")), 2u);  // the kick and the hi-hat only
  engine_->setMusicSequence(generator.musicSequence());
  engine_->setMusicPlayer(generator.musicPlayer());
  generator.clean();  // the engine holds them now
  engine_->setupPlayer();
  ASSERT_TRUE(controller_->start());
  Monitor monitor;
  engine_->registerMonitor(&monitor);
  engine_->playMIDI();
  std::vector<float> out;
  for (int k = 0; k < 650; ++k) {  // 6.5 s: 13 beats at 120 bpm
    const std::vector<float> cycle = pump(441);
    out.insert(out.end(), cycle.begin(), cycle.end());
    plat::RunLoop::current().runFor(0.01);
  }
  // Onsets on the beats (every 22050 frames), within a synthesiser block.
  for (size_t beat = 0; beat < 4; ++beat) {
    const size_t at = beat * 22050;
    size_t onset = at > 256 ? at - 256 : 0;
    while (onset < out.size() && std::fabs(out[onset]) < 1e-3f) ++onset;
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(at), 64.0) << beat;
  }
  std::vector<int32_t> bars;
  for (const auto& [time, changes] : monitor.ticks)
    if (changes[0]) bars.push_back(time.bar);
  EXPECT_EQ(bars, (std::vector<int32_t>{-1, 0, 1, 2, 3}));  // four beats a bar
  engine_->stopPlayintMIDIFile();
  KOVTab::setCurrentTab(nullptr);
}

TEST_F(KOVSoundEngineTest, SamplerSetsFollowTheChart) {
  // A bank added again is reloaded, not added.
  EXPECT_EQ(engine_->addSampler("Piano3"), 0);
  EXPECT_EQ(engine_->addSampler("NoSuchBank"), 1);  // a missing bank: a silent sampler
  EXPECT_EQ(engine_->addSampler("Piano3"), 2);
  EXPECT_EQ(engine_->currentNodeList(), (std::vector<std::string>{"Piano3", "NoSuchBank"}));
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 5u);
  EXPECT_EQ(tones::samplesIn(unitOf("NoSuchBank")), 0u);
  engine_->removeAllSamplers();
  EXPECT_TRUE(engine_->sinewaveLoaded());
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 1u);
  EXPECT_EQ(tones::samplesIn(unitOf("NoSuchBank")), 1u);
  engine_->removeAllSamplersReal();
  EXPECT_TRUE(engine_->currentNodeList().empty());
  EXPECT_TRUE(controller_->channelsInChannelGroup(engine_->playerGroup()).empty());

  FakeChart chart;
  chart.banks = {"KOVDrumLite", "Piano3", "KOVDrumLite"};
  chart.drums = {36, 38, 42};
  engine_->setChartSource(&chart);
  // No samplers yet: the chart's set, the drums only with the notes they play.
  engine_->reloadDrumSamples();
  EXPECT_EQ(engine_->currentNodeList(), (std::vector<std::string>{"KOVDrumLite", "Piano3"}));
  EXPECT_FALSE(engine_->sinewaveLoaded());
  EXPECT_EQ(tones::samplesIn(unitOf("KOVDrumLite")), 3u);
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 5u);

  // Only the drums are reloaded while the banks are in.
  chart.drums = {49};
  engine_->loadFromAUPreset("sinwave", unitOf("Piano3"));
  engine_->reloadDrumSamples();
  EXPECT_EQ(tones::samplesIn(unitOf("KOVDrumLite")), 1u);
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 1u);
  // Every bank comes back after the sine.
  engine_->removeAllSamplers();
  engine_->reloadDrumSamples();
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 5u);
  EXPECT_FALSE(engine_->sinewaveLoaded());

  // A new concert pitch reloads the chart's set.
  engine_->removeAllSamplers();
  KOVTunerSettings::sharedTunerSettings().setA4(441.0f);
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 5u);
  EXPECT_FALSE(engine_->sinewaveLoaded());
  EXPECT_EQ(engine_->currentNodeList().size(), 2u);

  // A missing bank file changes nothing.
  EXPECT_EQ(engine_->loadFromAUPreset("NoSuchBank", unitOf("Piano3")), 0);
  EXPECT_EQ(tones::samplesIn(unitOf("Piano3")), 5u);
}

// Each of a chart's tracks plays on the sampler of its own bank, whatever
// other tracks share the bank (by whatever name of its file), and one
// sampler serves them; a track whose bank does not load is said.
TEST_F(KOVSoundEngineTest, EachChartTrackPlaysOnItsOwnBanksSampler) {
  namespace fs = std::filesystem;
  testsupport::TempDir bundle;
  fs::create_directories(bundle / "soundbanks");
  for (const char* bank : {"KOVBass", "KOVGuitarPluck"}) {
    const fs::path from = fs::path(ZELVO_RESOURCES_DIR) / "soundbanks", to = fs::path(bundle / "soundbanks");
    fs::copy(from / bank, to / bank, fs::copy_options::recursive);
    fs::copy(from / (std::string(bank) + ".aupreset"), to / (std::string(bank) + ".aupreset"));
  }
  fs::create_symlink("soundbanks/KOVBass.aupreset", bundle / "BassAlias.aupreset");
  testsupport::ScopedMainBundle inBundle(bundle.path());
  FakeChart chart;
  chart.banks = {"KOVBass", "BassAlias", "KOVGuitarPluck"};
  engine_->setChartSource(&chart);
  ASSERT_TRUE(engine_->loadSamplerWithCurrentTab());
  EXPECT_EQ(engine_->currentNodeList(), (std::vector<std::string>{"KOVBass", "KOVGuitarPluck"}));
  givePlayer(sequenceWithTracks(3));
  const AUNode bass = engine_->samplerChannel("KOVBass")->audioGraphNode();
  const AUNode guitar = engine_->samplerChannel("KOVGuitarPluck")->audioGraphNode();
  EXPECT_EQ(engine_->musicSequence()->track(1)->destNode(), bass);
  EXPECT_EQ(engine_->musicSequence()->track(2)->destNode(), bass);
  EXPECT_EQ(engine_->musicSequence()->track(3)->destNode(), guitar);

  chart.banks = {"KOVBass", "", "kovbass"};
  std::string why;
  EXPECT_FALSE(engine_->loadSamplerWithCurrentTab(&why));
  EXPECT_EQ(why, "track 2: the sound bank \"\" is empty");
}

TEST_F(KOVSoundEngineTest, AFailedNoteIsReportedAndSkipped) {
  engine_->addSampler("sinwave");
  testing::internal::CaptureStderr();
  engine_->playNoteOn(3, 60, 100);  // no such sampler
  engine_->playNoteOff(-1, 60);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Error: NoteOn"), std::string::npos) << said;
  EXPECT_NE(said.find("Error: NoteOff"), std::string::npos) << said;
}

TEST_F(KOVSoundEngineTest, ThePlayerSendsTrackIToSamplerIAtItsFrame) {
  useFrameRecorders();
  engine_->addSampler("Piano3");
  engine_->addSampler("KOVDrumLite");
  ASSERT_TRUE(controller_->start());
  const void* piano = unitOf("Piano3");
  const void* drums = unitOf("KOVDrumLite");
  struct Case {
    const char* what;
    double rate;
    int32_t loopBeats;
    bool mutePiano;
    std::vector<std::pair<const void*, long long>> heard;  // unit, frame of its note on
  };
  const Case cases[] = {
      // Beat 2 at 120 bpm is 1.0 s; the drum's note on beat 0.5.
      {"plain", 1.0, 0, false, {{drums, 11025}, {piano, 44100}}},
      {"twice as fast", 2.0, 0, false, {{drums, 5513}, {piano, 22050}}},
      {"loop of 3 beats", 1.0, 3, false, {{drums, 11025}, {piano, 44100}, {drums, 77175}, {piano, 110250}}},
      {"piano muted", 1.0, 0, true, {{drums, 11025}}},
  };
  for (const Case& c : cases) {
    auto sequence = sequenceWithTracks(2);
    sequence->track(1)->newMIDINoteEvent(2.0, {0, 60, 100, 0, 0.5f});
    sequence->track(2)->newMIDINoteEvent(0.5, {9, 36, 100, 0, 0.25f});
    givePlayer(sequence);
    engine_->changeMIDISpeed(c.rate);
    engine_->setLoopBeat(c.loopBeats);
    if (c.mutePiano) {
      EXPECT_TRUE(engine_->muteTrack(0));
    }
    engine_->goToTime(0);  // the engine resumes where it stopped
    FrameRecorder::log().clear();
    // The recorders count the frames they rendered, as the device does.
    const auto base = static_cast<long long>(device_->sampleTime());
    engine_->playMIDI();
    pump(static_cast<size_t>(44100 * 2.6));
    engine_->stopPlayintMIDIFile();
    std::vector<std::pair<const void*, long long>> heard;
    for (const auto& h : FrameRecorder::log())
      if (h.status == 0x90) heard.emplace_back(h.unit, h.frame - base);
    EXPECT_EQ(heard, c.heard) << c.what;
    if (c.mutePiano) {
      EXPECT_FALSE(engine_->muteTrack(0));
    }
  }
  EXPECT_FALSE(engine_->muteTrack(7));  // no such track
  EXPECT_TRUE(engine_->soloTrack(1));
}

TEST_F(KOVSoundEngineTest, MonitorsHearPlayTicksJumpsAndStop) {
  engine_->addSampler("sinwave");
  ASSERT_TRUE(controller_->start());
  FakeChart chart;
  chart.beats = 3;
  engine_->setChartSource(&chart);
  Monitor monitor;
  engine_->registerMonitor(&monitor);
  givePlayer(sequenceWithTracks(1));

  engine_->playMIDI();
  ASSERT_TRUE(engine_->midiIsPlaying());
  ASSERT_GE(monitor.heard.size(), 2u);
  EXPECT_EQ(monitor.heard[0], "played");
  EXPECT_EQ(monitor.ticks[0].first, (KOVBarTimeCode{-1, -1, 0}));
  EXPECT_EQ(monitor.ticks[0].second, (KOVSoundEngineMonitor::Changes{1, 1, 1}));
  monitor.ticks.clear();
  playFor(1.8);  // 3.6 beats at 120 bpm
  // The beat changes every 0.5 s, the bar after three beats.
  int bars = 0, beats = 0;
  for (const auto& [time, changes] : monitor.ticks) {
    bars += changes[0];
    beats += changes[1];
    EXPECT_EQ(changes[2], 1);  // each tick moves on
  }
  EXPECT_EQ(beats, 4);  // from the start marker to 0, then 1, 2, 0
  EXPECT_EQ(bars, 2);   // to bar 0, then to bar 1
  EXPECT_EQ(monitor.ticks.back().first.bar, 1);
  EXPECT_EQ(monitor.ticks.back().first.beat, 0);
  EXPECT_NEAR(monitor.ticks.back().first.frame, 0.6, 0.03);

  engine_->stopPlayintMIDIFile();
  EXPECT_EQ(monitor.heard.back(), "stopped");
  EXPECT_FALSE(engine_->midiIsPlaying());
  EXPECT_NEAR(engine_->stopTime(), 3.6, 0.03);

  engine_->goToTime(7.5f);
  EXPECT_EQ(monitor.heard.back(), "jumped 2:1");
  EXPECT_EQ(engine_->currentTime(), (KOVBarTimeCode{2, 1, 0.5f}));
  EXPECT_EQ(engine_->stopTime(), 7.5);

  // Pause only resumes what played.
  engine_->pause();
  engine_->resume();
  EXPECT_FALSE(engine_->midiIsPlaying());
  engine_->playMIDI();
  engine_->pause();
  engine_->resume();
  EXPECT_TRUE(engine_->midiIsPlaying());
  EXPECT_NEAR(engine_->getPlayerTime(), 7.5, 1e-9);  // resumed where it stopped

  engine_->unregisterMonitor(&monitor);
  const size_t told = monitor.heard.size();
  engine_->stopPlayintMIDIFile();
  EXPECT_EQ(monitor.heard.size(), told);
}

TEST_F(KOVSoundEngineTest, BarsAndBeatsOfThePosition) {
  FakeChart chart;
  engine_->setChartSource(&chart);
  givePlayer(sequenceWithTracks(0));
  plat::MusicPlayer& player = *engine_->musicPlayer();
  // A chart whose time signature could not be read counts in 4/4.
  struct Case {
    int32_t beatsPerBar;
    double at;
    KOVBarTimeCode code;
    double backTo;
  };
  const Case cases[] = {
      {3, 7.5, {2, 1, 0.5f}, 6.0}, {3, 6.25, {2, 0, 0.25f}, 3.0}, {3, 2.0, {0, 2, 0}, 0.0},
      {3, 3.0, {1, 0, 0}, 0.0},    {0, 9.25, {2, 1, 0.25f}, 8.0}, {0, 8.0, {2, 0, 0}, 4.0},
      {0, 0.5, {0, 0, 0.5f}, 0.0},
  };
  for (const Case& c : cases) {
    chart.beats = c.beatsPerBar;
    ASSERT_EQ(player.setTime(c.at), noErr);
    EXPECT_EQ(engine_->getCurrentTimeCode(), c.code) << c.at << " in " << c.beatsPerBar;
    engine_->tick();
    EXPECT_EQ(engine_->currentTime(), c.code) << c.at << " in " << c.beatsPerBar;
    engine_->backOneBar();
    EXPECT_EQ(engine_->getPlayerTime(), c.backTo) << c.at << " in " << c.beatsPerBar;
    EXPECT_EQ(engine_->stopTime(), c.backTo);
  }
  // In a loop the bar and beat count within it; the frame stays the fraction.
  chart.beats = 4;
  engine_->setLoopBeat(8);
  player.setTime(9.5);
  engine_->tick();
  EXPECT_EQ(engine_->currentTime(), (KOVBarTimeCode{0, 1, 0.5f}));
  // No chart: no tick.
  chart.loaded = false;
  player.setTime(2.0);
  engine_->tick();
  EXPECT_EQ(engine_->currentTime(), (KOVBarTimeCode{0, 1, 0.5f}));
}

TEST_F(KOVSoundEngineTest, FadesRampTheGroupAndFadingOutStops) {
  engine_->addSampler("sinwave");
  ASSERT_TRUE(controller_->start());
  Monitor monitor;
  engine_->registerMonitor(&monitor);
  givePlayer(sequenceWithTracks(1));
  engine_->playMIDI();
  plat::RunLoop& loop = plat::RunLoop::current();
  AGChannelGroup* group = engine_->playerGroup();

  engine_->fadeOut();
  EXPECT_NEAR(controller_->volumeForChannelGroup(group), 0.95, 1e-4);
  loop.runFor(0.55);
  EXPECT_NEAR(controller_->volumeForChannelGroup(group), 0.70, 1e-4);
  EXPECT_TRUE(engine_->midiIsPlaying());
  loop.runFor(2.0);
  EXPECT_FALSE(engine_->midiIsPlaying());
  EXPECT_EQ(monitor.heard.back(), "stopped");
  EXPECT_EQ(controller_->volumeForChannelGroup(group), 1.0f);

  controller_->setVolume(0.5f, group);
  engine_->fadeIn();
  loop.runFor(0.45);
  EXPECT_NEAR(controller_->volumeForChannelGroup(group), 0.75, 1e-4);
  engine_->fadeOut();  // takes over from the fade in
  loop.runFor(0.15);
  EXPECT_NEAR(controller_->volumeForChannelGroup(group), 0.65, 1e-4);
  loop.runFor(2.0);
  EXPECT_EQ(controller_->volumeForChannelGroup(group), 1.0f);
}

TEST_F(KOVSoundEngineTest, TrackPowerIsWhatEachSamplerPutsIntoTheMix) {
  ASSERT_EQ(engine_->addSampler("sinwave"), 0);
  ASSERT_EQ(engine_->addSampler("Piano3"), 1);
  ASSERT_TRUE(controller_->start());
  const float floor = plat::MixerUnit::kMeterFloor;
  for (int32_t track : {0, 2, -1}) EXPECT_EQ(engine_->getTrackdBPower(track), floor) << track;
  // A held note, past its attack.
  const auto heldNote = [&](uint32_t velocity) {
    engine_->playNoteOn(0, 69, velocity);
    pump(4410);
    return engine_->getTrackdBPower(0);
  };
  const auto release = [&] {
    engine_->playNoteOff(0, 69);
    pump(44100);
  };

  const float loud = heldNote(127);
  EXPECT_GT(loud, -30.0f);
  EXPECT_EQ(engine_->getTrackdBPower(1), floor);  // the piano plays nothing
  // The volume is applied where the mixer takes the track in.
  engine_->setVolume(0, 0.5f);
  pump(441);
  EXPECT_NEAR(engine_->getTrackdBPower(0), loud + 20 * std::log10(0.5f), 0.3);
  engine_->setVolume(0, 0.0f);
  pump(441);
  EXPECT_EQ(engine_->getTrackdBPower(0), floor);
  engine_->setVolume(0, 1.0f);
  release();
  EXPECT_LT(heldNote(25), loud - 10.0f);
  release();

  // A rebuilt graph has a new mixer: the volume and the meter carry over.
  engine_->setVolume(0, 0.5f);
  controller_->stop();
  device_->failNextStarts(1);
  ASSERT_TRUE(controller_->start());
  EXPECT_NEAR(heldNote(127), loud + 20 * std::log10(0.5f), 0.3);
}

TEST_F(KOVSoundEngineTest, TheReverbIsOnThePlayerGroupWhenAsked) {
  controller_->stop();
  engine_.reset();
  engine_ = std::make_unique<KOVSoundEngine>(*controller_, true);
  ASSERT_NE(engine_->reverb(), nullptr);
  EXPECT_EQ(controller_->filtersForChannelGroup(engine_->playerGroup()),
            (std::vector<AGAudioFilter*>{engine_->reverb()}));
}

// The shared engine and the main controller are made once per process, so
// these run in a process of their own.
class KOVSharedSoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // A device whose audio thread runs on its own, as a real one does: the
  // started controller waits for it when the engine adds its group.
  static void useManualDevice() {
    plat::Clock::useVirtualTime();
    static auto device = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
    plat::AudioBackend manual;
    manual.manual = device;
    if (plat::AudioBackend::select(manual) != noErr) std::_Exit(3);
    std::thread([] {
      std::vector<std::vector<float>> out;
      for (;;) {
        device->renderCycle(256, {}, &out);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
  }
};

TEST_F(KOVSharedSoundEngineTest, TheFirstRequestDecidesTheInput) {
  EXPECT_EXIT(
      {
        useManualDevice();
        KOVSoundEngineSettings::sharedSoundEngineSettings().setUseInput(true);
        KOVSoundEngine& engine = KOVSoundEngine::sharedSoundEngine();
        AGAudioController& first = engine.mainAudioController(false);
        AGAudioController& second = engine.mainAudioController(false);
        AGAudioController& third = KOVSoundEngine::sharedSoundEngine().mainAudioController(true);
        const bool same = &first == &second && &second == &third && &engine == &KOVSoundEngine::sharedSoundEngine();
        std::_Exit(same && first.inputEnabled() && first.running() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        useManualDevice();
        KOVSoundEngineSettings::sharedSoundEngineSettings().setUseInput(false);
        AGAudioController& first = KOVSoundEngine::sharedSoundEngine().mainAudioController();
        AGAudioController& second = KOVSoundEngine::sharedSoundEngine().mainAudioController(true);
        std::_Exit(&first == &second && !second.inputEnabled() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(KOVSharedSoundEngineTest, WithoutReverbNoFilterIsAdded) {
  EXPECT_EXIT(
      {
        useManualDevice();
        KOVSoundEngineSettings::sharedSoundEngineSettings().setUseReverb(false);
        KOVSoundEngine& engine = KOVSoundEngine::sharedSoundEngine();
        KOVSoundEngineSettings::sharedSoundEngineSettings().setUseReverb(true);  // too late
        const bool none = engine.reverb() == nullptr &&
                          engine.mainAudioController().filtersForChannelGroup(engine.playerGroup()).empty() &&
                          KOVSoundEngine::sharedSoundEngine().reverb() == nullptr;
        std::_Exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
