/*
 * Drives the tuner loop without real time or audio hardware. The fixture switches to the virtual
 * clock, then builds a tuner over a fake detector and a fake meter. A test sets the fakes' fields,
 * runs the main run loop for some ticks, and then reads the tuner's getters and the notifications
 * that arrived. Two tests replace the fake with a real FFT listener and feed it synthetic tones.
 * The tests after the fixture's own exercise the settings, the final filter and the gated mean
 * directly, with no clock or run loop.
 */
#include "tuner/KOVTunerUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "support/Tones.h"
#include "sys/HostTime.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerFinalFilter.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTuningResultFilter.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Plain fields in place of an analysis: a test writes freq and variance before a tick and reads
// back what the tuner set. listening starts false, so finding it true after construction proves
// that the tuner switched it on.
class FakeDetector final : public KOVTunerUtils::Detector {
 public:
  bool isListening() const override { return listening; }
  void setIsListening(bool on) override { listening = on; }
  float freqResult() const override { return freq; }
  float resultVariance() const override { return variance; }
  void setFilterBases(float l, float m) override {
    linear = l;
    median = m;
  }
  void processAudioData(UInt32, const AudioBufferList*) override {}

  bool listening = false;
  float freq = 0, variance = 0;
  float linear = 0, median = 0;
};

// The default peak of -10 dB adds 14 points to the publishing score, so tests that leave the meter
// alone publish any reading whose spread is small enough.
class FakeMeter final : public KOVTunerUtils::Meter {
 public:
  void inputLevels(float* average, float* peakHold) override {
    *average = averageDb;
    *peakHold = peakDb;
  }
  float averageDb = -20, peakDb = -10;
};

// Counts notifications by name while it exists.
class Counter {
 public:
  // The callbacks capture this, so a Counter has to stay where it was built until its destructor
  // has run.
  explicit Counter(std::vector<std::string> names) {
    for (auto& name : names) {
      tokens_.push_back(plat::NotificationCenter::defaultCenter().addObserverForName(
          name, nullptr, [this](const plat::Notification& n) { seen.push_back(n.name); }));
    }
  }
  // Without the removal, a later notification would call back into a destroyed object and append
  // to its dead vector.
  ~Counter() {
    for (auto token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  }
  int count(const std::string& name) const { return static_cast<int>(std::count(seen.begin(), seen.end(), name)); }
  // Kept in order of arrival, so a test can compare the whole sequence as well as the counts.
  std::vector<std::string> seen;

 private:
  std::vector<plat::NotificationCenter::Token> tokens_;
};

class KOVTunerUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Virtual time must be on before the tuner exists, because creating the tuner also creates the
    // timer that ticks() drives.
    plat::Clock::useVirtualTime();
    tuner_ = std::make_unique<KOVTunerUtils>(settings_, detector_, meter_);
  }
  void TearDown() override {
    // The fixture's tuner is gone before real time returns, so its loop runs on the virtual clock
    // only.
    tuner_.reset();
    plat::Clock::useRealTime();
  }
  // n ticks of the tuner loop through its timer.
  void ticks(int n) { plat::RunLoop::main().runFor(n * 0.01); }

  // Declaration order matters: settings_ is initialised from generator_, and the tuner is built
  // from the settings, detector and meter above it. Members are destroyed in reverse, so the tuner
  // would go first even without TearDown.
  KOVTempGenerator generator_;
  KOVTunerSettings settings_{generator_};
  FakeDetector detector_;
  FakeMeter meter_;
  std::unique_ptr<KOVTunerUtils> tuner_;
};

// The defaults belong together: a filter size of 0.5 gives bases of 40 * 0.5 = 20 and 60 * 0.5 =
// 30. The interval of 0.01 s is the one ticks() counts in, so changing it alters how many loops
// every other fixture test runs.
TEST_F(KOVTunerUtilsTest, CreationSwitchesTheDetectorOnAndSetsItsFilterBases) {
  EXPECT_TRUE(detector_.listening);
  EXPECT_EQ(detector_.linear, 20.0f);
  EXPECT_EQ(detector_.median, 30.0f);
  EXPECT_EQ(tuner_->resultVarianceThreshold(), 24.0f);
  EXPECT_EQ(tuner_->fftFilterSize(), 0.5f);
  EXPECT_TRUE(tuner_->listTemperament()["Temperament"].isArray());
  EXPECT_TRUE(plat::AudioSession::shared().defaultToSpeaker());
  ASSERT_NE(tuner_->timer(), nullptr);
  EXPECT_DOUBLE_EQ(tuner_->timer()->timeInterval(), 0.01);
}

// The fake starts with frequency and variance both 0. The score is then infinite, far over the
// threshold, yet five ticks publish nothing: a score counts only together with a note.
TEST_F(KOVTunerUtilsTest, BeforeTheFirstAnalysisNothingIsPublished) {
  Counter counter({kEvTunerListening});
  ticks(5);
  EXPECT_EQ(tuner_->resultVariance(), kInf);
  const TuningRST r = tuner_->result();
  EXPECT_EQ(r.note, 0);
  EXPECT_EQ(r.octave, 0);
  EXPECT_EQ(r.freq, 0.0f);
  EXPECT_EQ(counter.count(kEvTunerListening), 0);
}

// The score is 100 / variance + p, where p is trunc(peakDb) + 24 but not below 0. A reading is
// published when its score is greater than 24 and its frequency lies on a note of the map. With
// variance 2 at -10 dB that is 50 + 14 = 64. Above 440 Hz the variance is first multiplied by (440
// / freq) squared: 5 at 1760 Hz becomes 0.3125, which scores 320 even with p = 0.
TEST_F(KOVTunerUtilsTest, PublicationFollowsTheScore) {
  struct Case {
    float freq, variance, peakDb;
    float score;
    bool published;
  };
  // The row without a pitch expects 14.01, which is 14 + 100 / 10000: it scores like a very wide
  // spread, although its variance of 0 would otherwise make the score infinite.
  const Case cases[] = {
      {440, 2, -10, 64, true},          // p = 14
      {440, 5, -30, 20, false},         // p = 0
      {440, 100.0f / 14, -14, 24, false},  // exactly the threshold is not enough
      {440, 1000, 0, 24.1f, true},      // at 0 dB any finite spread passes
      {440, 5, -kInf, 20, false},       // a silent meter counts as no power
      {440, 5, kNaN, 20, false},
      {440, 5, -23.9f, 21, false},      // trunc(-23.9) + 24 = 1
      {-1, 0, -10, 14.01f, false},      // no pitch: no note, modest score
      {12000, 1, -10, 14 + 100 * (12000.0f / 440) * (12000.0f / 440), false},  // outside the map: no note
      // Above A4 a spread counts as at A4: the same steadiness in cents.
      // A6 within a cent or two, dying away under -24 dB (a piano's top
      // octave) scored 20 and was never shown.
      {1760, 5, -40, 320, true},
      {880, 8, -30, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freq << " Hz, " << c.variance << " Hz^2, " << c.peakDb << " dB");
    // A new tuner for each case, since result() keeps the last published value and would carry it
    // into a case that expects 0.
    tuner_ = std::make_unique<KOVTunerUtils>(settings_, detector_, meter_);
    Counter counter({kEvTunerListening});
    detector_.freq = c.freq;
    detector_.variance = c.variance;
    meter_.peakDb = c.peakDb;
    ticks(1);
    // The tolerance grows with the score, because the 12000 Hz row reaches about 74394, where a
    // fixed 0.001 is finer than a float can resolve.
    EXPECT_NEAR(tuner_->resultVariance(), c.score, 1e-3 * std::max(1.0f, c.score));
    EXPECT_EQ(counter.count(kEvTunerListening), c.published ? 1 : 0);
    if (c.published) {
      EXPECT_EQ(tuner_->result().note, 9);
      // The published rows are all A's, so only the octave varies: 1760 Hz gives 4 + log2(4) = 6.
      EXPECT_EQ(tuner_->result().octave, 4 + std::lround(std::log2(c.freq / 440.0f)));
      EXPECT_EQ(tuner_->result().diff, 0);
      EXPECT_EQ(tuner_->result().freq, c.freq);
    } else {
      EXPECT_EQ(tuner_->result().freq, 0.0f);
    }
  }
}

TEST_F(KOVTunerUtilsTest, ResultKeepsTheLastPublishedValueAndFollowsTheMap) {
  detector_.freq = 440;
  detector_.variance = 2;
  ticks(1);
  ASSERT_EQ(tuner_->result().freq, 440.0f);
  detector_.freq = -1;  // the note ends
  ticks(3);
  // Three ticks without a pitch neither clear nor replace the published value, so a display can go
  // on showing the note after it has ended.
  EXPECT_EQ(tuner_->result().freq, 440.0f);

  // The tuner is not rebuilt here: it has to pick up the new map from the settings it was given.
  settings_.setA4(442);  // 440 Hz now reads about -7.9 cents flat
  detector_.freq = 440;
  ticks(1);
  EXPECT_EQ(tuner_->result().note, 9);
  // 1200 * log2(440 / 442) is about -7.85. Flat readings have a negative cent and a negative diff.
  EXPECT_NEAR(tuner_->result().cent, -7.85, 0.05);
  EXPECT_LT(tuner_->result().diff, 0);
}

TEST_F(KOVTunerUtilsTest, LevelsComeFromTheMeterWhileListening) {
  meter_.averageDb = -31;
  meter_.peakDb = -12;
  EXPECT_EQ(tuner_->averagePower(), -31.0f);
  EXPECT_EQ(tuner_->peakHoldLevel(), -12.0f);
  // The meter still offers -31 and -12, so the zeros below come from the tuner checking whether
  // its detector is listening.
  detector_.listening = false;
  EXPECT_EQ(tuner_->averagePower(), 0.0f);
  EXPECT_EQ(tuner_->peakHoldLevel(), 0.0f);
}

TEST_F(KOVTunerUtilsTest, DampingSetsTheDetectorsFilterBases) {
  struct Case {
    float size, linear, median;
  };
  for (const Case c : {Case{1.0f, 40, 60}, Case{0.5f, 20, 30}, Case{0.3f, 12, 18}}) {
    tuner_->setFftFilterSize(c.size);
    EXPECT_EQ(tuner_->fftFilterSize(), c.size);
    EXPECT_EQ(detector_.linear, c.linear) << c.size;
    EXPECT_EQ(detector_.median, c.median) << c.size;
  }
}

TEST_F(KOVTunerUtilsTest, LearningTakesOverTheTickAndFinishesOnSixSteadyReadings) {
  Counter counter({kEvTunerListening, kEvA4Detecting, kEvA4DetectingFinished});
  detector_.freq = 441;
  detector_.variance = 1;
  // From here a tick posts kEvA4Detecting instead of publishing. The reading would score 100 + 14
  // = 114, so the zero count of kEvTunerListening below shows that the normal path is skipped, not
  // that the reading is too weak.
  tuner_->setLearning(true);
  ticks(5);
  EXPECT_TRUE(tuner_->learning());
  EXPECT_EQ(counter.count(kEvA4Detecting), 5);
  EXPECT_EQ(counter.count(kEvA4DetectingFinished), 0);
  // The sixth steady reading posts the progress notification as well as the final one, and
  // switches learning off within the same tick.
  ticks(1);
  EXPECT_FALSE(tuner_->learning());
  EXPECT_EQ(counter.count(kEvA4Detecting), 6);
  EXPECT_EQ(counter.count(kEvA4DetectingFinished), 1);
  EXPECT_EQ(counter.count(kEvTunerListening), 0);
  EXPECT_EQ(tuner_->resultOfLearning().freq, 441.0f);
  EXPECT_EQ(tuner_->result().freq, 0.0f);  // learning publishes nothing
  ticks(1);
  EXPECT_EQ(counter.count(kEvTunerListening), 1);  // back to the tuner loop
}

TEST_F(KOVTunerUtilsTest, LearningNeedsSteadyLoudReadingsInRange) {
  // Each reading in turn; true where learning must have finished right then.
  struct Step {
    float freq, peakDb;
  };
  // Plays one reading per tick into a new tuner and returns the index of the step that ended
  // learning, or -1 if it was still learning after the last. Index 5 is therefore the earliest
  // possible finish.
  const auto run = [&](const std::vector<Step>& steps) {
    tuner_ = std::make_unique<KOVTunerUtils>(settings_, detector_, meter_);
    tuner_->setLearning(true);
    int finishedAt = -1;
    for (size_t i = 0; i < steps.size() && finishedAt < 0; ++i) {
      detector_.freq = steps[i].freq;
      meter_.peakDb = steps[i].peakDb;
      ticks(1);
      if (!tuner_->learning()) finishedAt = static_cast<int>(i);
    }
    return finishedAt;
  };
  // quiet still earns 4 points in the publishing score, but learning has a stricter gate of its
  // own and rejects it. high and low each lie 0.4 Hz from loud, and 0.8 Hz from each other.
  const Step loud{440, -10}, quiet{440, -20}, high{440.4f, -10}, low{439.6f, -10};
  EXPECT_EQ(run({loud, loud, loud, loud, loud, loud}), 5);
  EXPECT_EQ(run({loud, high, loud, high, loud, high}), 5);     // within 0.5 Hz of the newest
  EXPECT_EQ(run({low, high, low, high, low, high, low}), -1);  // wanders by 0.8 Hz
  // The quiet step at index 3 throws away the three readings before it, so the six that count are
  // those at indexes 4 to 9.
  EXPECT_EQ(run({loud, loud, loud, quiet, loud, loud, loud, loud, loud, loud}), 9);  // -20 dB restarts
  // 389.9 Hz is just outside the range that learning accepts, while 490 Hz on the next line is
  // still inside it.
  EXPECT_EQ(run({{389.9f, -10}, {389.9f, -10}, {389.9f, -10}, {389.9f, -10}, {389.9f, -10}, {389.9f, -10}}), -1);
  EXPECT_EQ(run({{490, -10}, {490, -10}, {490, -10}, {490, -10}, {490, -10}, {490, -10}}), 5);
  // A NaN must not pass as steady, although comparisons with it are false whichever way round they
  // are written.
  EXPECT_EQ(run({{kNaN, -10}, {kNaN, -10}, {kNaN, -10}, {kNaN, -10}, {kNaN, -10}, {kNaN, -10}}), -1);
}

TEST_F(KOVTunerUtilsTest, SteadyToneThroughTheDetectorFinishesLearning) {
  FFTListener listener;
  KOVTunerUtils::ListenerDetector detector(listener);
  tuner_ = std::make_unique<KOVTunerUtils>(settings_, detector, meter_);
  Counter counter({kEvA4DetectingFinished});
  tuner_->setLearning(true);

  // 441 Hz at half scale in 512-frame blocks, each followed by the main
  // loop's share of time; the receiver is called as the engine would.
  const std::vector<int16_t> samples = tones::tone(441, tones::sine(), 0.5, 44100 * 2);
  const AGAudioReceiverCallback receive = tuner_->receiverCallback();
  for (size_t at = 0; at + 512 <= samples.size() && tuner_->learning(); at += 512) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    // One channel of 512 frames at two bytes per sample makes 1024 bytes.
    list.mBuffers[0] = {1, 1024, const_cast<int16_t*>(samples.data() + at)};
    receive(tuner_.get(), nullptr, AGAudioSourceInput, nullptr, 512, &list);
    // 512 frames last about 11.6 ms, longer than the 10 ms interval, so the tuner loop gets at
    // least one tick per block.
    plat::RunLoop::main().runFor(512 / 44100.0);
  }
  EXPECT_FALSE(tuner_->learning());
  EXPECT_EQ(counter.count(kEvA4DetectingFinished), 1);
  EXPECT_NEAR(tuner_->resultOfLearning().freq, 441.0f, 0.5f);
  EXPECT_EQ(tuner_->resultOfLearning().note, 9);
}

TEST_F(KOVTunerUtilsTest, HandsOutTheLatestAnalysisOfItsDetector) {
  // A detector with no arrays hands out empty ones, which the tiles skip.
  EXPECT_TRUE(tuner_->disDataFFT().empty());
  EXPECT_TRUE(tuner_->disDataAC().empty());
  EXPECT_TRUE(tuner_->sampleBuffer().empty());

  FFTListener listener;
  KOVTunerUtils::ListenerDetector detector(listener);
  tuner_ = std::make_unique<KOVTunerUtils>(settings_, detector, meter_);
  const int32_t n = listener.bufferSize();
  // The spectrum has half as many values as the detector's buffer, the autocorrelation as many.
  // ASSERT is used because the code below indexes into both.
  ASSERT_EQ(tuner_->disDataFFT().size(), static_cast<size_t>(n / 2));
  ASSERT_EQ(tuner_->disDataAC().size(), static_cast<size_t>(n));
  EXPECT_EQ(tuner_->sampleBuffer().size(), static_cast<size_t>(FFTListener::kSampleBufferLength));

  // After each tone the spectrum's strongest bin is that tone's, and the
  // autocorrelation peaks again one period later: each call carries the
  // detector's latest analysis, not the first one it handed out.
  for (double freq : {220.0, 660.0}) {
    SCOPED_TRACE(freq);
    tones::feed(listener, tones::tone(freq, tones::sine(), 0.5, static_cast<size_t>(n) * 2), 512);
    const std::span<const float> fft = tuner_->disDataFFT();
    // The search starts at bin 1 to leave out the constant part of the signal, but the index is
    // still counted from bin 0.
    const auto peak = std::max_element(fft.begin() + 1, fft.end()) - fft.begin();
    // Bins are 44100 / n Hz apart, so a tone belongs at bin freq * n / 44100, give or take one
    // because it rarely falls exactly on a bin.
    EXPECT_NEAR(static_cast<double>(peak), freq * n / 44100.0, 1.0);
    std::vector<float> expected(static_cast<size_t>(n / 2));
    listener.disDataFFT(expected);
    EXPECT_TRUE(std::equal(fft.begin(), fft.end(), expected.begin()));
    const std::span<const float> ac = tuner_->disDataAC();
    // 44100 / 220 rounds to a lag of 200 samples. A sine matches itself again there and is in
    // opposite phase at lag 100, hence the negative value expected at half the period.
    const auto period = static_cast<size_t>(std::lround(44100.0 / freq));
    EXPECT_GT(ac[period], 0.5f * ac[0]);
    EXPECT_LT(ac[period / 2], 0.0f);
  }
}

TEST_F(KOVTunerUtilsTest, RouteChangesAnnounceMicrophoneOrLineIn) {
  Counter counter({kEvTunerUseMic, kEvTunerUseLineIn});
  plat::AudioSession& session = plat::AudioSession::shared();
  // The session is shared by the whole program, so the route is saved here and put back at the
  // end.
  const plat::AudioSessionRoute original = session.currentRoute();
  plat::AudioSessionRoute route = original;
  route.name = "HeadsetInOut";
  session.changeRoute(route, plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
  route.name = "SpeakerAndMicrophone";
  session.changeRoute(route, plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  session.changeRoute(route, plat::kAudioSessionRouteChangeReason_CategoryChange);  // not a device change
  session.changeRoute(original, plat::kAudioSessionRouteChangeReason_Unknown);
  // Comparing the full list also proves that the category change and the final restore, whose
  // reason is Unknown, announced nothing.
  EXPECT_EQ(counter.seen, (std::vector<std::string>{kEvTunerUseLineIn, kEvTunerUseMic}));
}

TEST(KOVTunerSettingsTest, SettersRebuildTheMapOnRealChanges) {
  KOVTempGenerator generator;
  KOVTunerSettings settings(generator);
  // Fetched once and read again after each setter, so the test also requires the map to be rebuilt
  // in place.
  const float* map = settings.freqMap();
  ASSERT_NE(map, nullptr);
  // Note 57 is A4, 4 * 12 + 9. Each note owns a run of slots, and the centre one holds its exact
  // frequency.
  const auto centre = [&](int note) { return map[note * KOVTempGenerator::kSlotsPerNote + KOVTempGenerator::kCentreSlot]; };
  EXPECT_EQ(settings.temperament()["Name"].stringValue(), "12TET");
  EXPECT_NEAR(centre(57), 440.0f, 1e-3);

  int heard = 0;
  settings.a4Property().observe([&](const float&, const float&) { ++heard; });
  // The property keeps 442.7 while the map is built from the whole number, so the two expectations
  // below differ on purpose.
  settings.setA4(442.7f);  // built with 442
  EXPECT_EQ(settings.a4(), 442.7f);
  EXPECT_NEAR(centre(57), 442.0f, 1e-3);
  // Setting an equal value again must not notify, so heard stays at 1.
  settings.setA4(442.7f);
  EXPECT_EQ(heard, 1);

  settings.setTransposition(2);
  // Transposing by 2 moves the note up two semitones, from 442 to about 496.1 Hz.
  EXPECT_NEAR(centre(57), 442.0f * std::pow(2.0f, 2 / 12.0f), 0.01);

  plat::Value::Dictionary record{{"Name", plat::Value("Sharp A")}};
  plat::Value::Array temp(12, plat::Value(0));
  // Index 9 is A, and the offset is in cents: 10 cents above 442 Hz is about 444.56 Hz.
  temp[9] = plat::Value(10.0);
  record.emplace("Temp", plat::Value(temp));
  // Back to 0 first, so that the last expectation shows the temperament's offset alone.
  settings.setTransposition(0);
  settings.setTemperament(plat::Value(record));
  EXPECT_EQ(settings.temp()[9], 10.0f);
  EXPECT_NEAR(centre(57), 442.0f * std::pow(2.0f, 10 / 1200.0f), 0.01);
}

TEST(KOVTunerSettingsTest, UpdateTemperamentReadsAtMostTwelveOffsets) {
  KOVTempGenerator generator;
  KOVTunerSettings settings(generator);
  plat::Value::Array temp;
  for (int i = 0; i < 14; ++i) temp.emplace_back(static_cast<double>(i + 1));
  // The returned pointer refers to storage that the next call updates, which is why offsets can be
  // read again below without being fetched anew.
  const float* offsets = settings.updateTemperament(plat::Value(plat::Value::Dictionary{{"Temp", plat::Value(temp)}}));
  EXPECT_EQ(offsets[0], 1.0f);
  EXPECT_EQ(offsets[11], 12.0f);
  // A short list changes only what it holds.
  settings.updateTemperament(plat::Value(plat::Value::Dictionary{{"Temp", plat::Value(plat::Value::Array{plat::Value(-5)})}}));
  EXPECT_EQ(offsets[0], -5.0f);
  EXPECT_EQ(offsets[1], 2.0f);
}

TEST(KOVTunerFinalFilterTest, ScoreAndMedianOfTheLastTen) {
  EXPECT_EQ(KOVTunerFinalFilter::getResultVarience(2, 14), 64.0f);
  EXPECT_EQ(KOVTunerFinalFilter::getResultVarience(0, 3), kInf);

  KOVTunerFinalFilter filter;
  const TuningRST a4{9, 4, 0, 1.5f, 441.0f}, e4{4, 4, 0, 0, 329.6f};
  // getFinalResult() returns its argument, while result() and resultConsistency() describe the
  // ring. Six A4 and four E4 leave note 9 in the middle with a share of 6 / 10. Six more E4 push
  // out all the A4 entries, so the share becomes 1.
  for (int i = 0; i < 6; ++i) {
    const TuningRST out = filter.getFinalResult(a4);
    EXPECT_EQ(out.cent, a4.cent);  // handed on unchanged
  }
  for (int i = 0; i < 4; ++i) filter.getFinalResult(e4);
  EXPECT_EQ(filter.result().note, 9);
  EXPECT_FLOAT_EQ(filter.resultConsistency(), 0.6f);
  for (int i = 0; i < 6; ++i) filter.getFinalResult(e4);  // the ring keeps ten
  EXPECT_EQ(filter.result().note, 4);
  EXPECT_FLOAT_EQ(filter.resultConsistency(), 1.0f);
}

TEST(KOVTuningResultFilterTest, GatedMeanOfTheLastEntries) {
  auto filter = KOVTuningResultFilter::createFilter(3);
  EXPECT_EQ(filter->filteredFreqency(), 0.0f);
  filter->setLevelGate(5);
  filter->addValue(440, 10);
  // A value below the gate is left out of the mean but still takes up a slot. That is why the
  // fourth value replaces 440 and the mean becomes (300 + 442) / 2 = 371.
  filter->addValue(500, 2);  // below the gate
  // A level equal to the gate counts: (440 + 442) / 2 = 441.
  filter->addValue(442, 5);
  EXPECT_FLOAT_EQ(filter->filteredFreqency(), 441.0f);
  filter->addValue(300, 9);  // overwrites 440
  EXPECT_FLOAT_EQ(filter->filteredFreqency(), 371.0f);
  // Zero and negative capacities are raised to 1, so there is always a slot to write to.
  EXPECT_EQ(KOVTuningResultFilter::createFilter(0)->capacity(), 1);
  EXPECT_EQ(KOVTuningResultFilter::createFilter(-4)->capacity(), 1);
}

}  // namespace
