/*
 * Turns captured audio into a published note by joining two paths that meet in the detector. The
 * engine calls receive on the audio thread, which only hands samples on, while a repeating timer
 * calls runLoop to read the detector's latest figures. Each tick either feeds detectingA4 or
 * scores the reading, runs it through the shared final filter and stores it before posting. The
 * constructor sets up the detector, arrays, route listener and timer, and the destructor undoes
 * the timer and listener, because both hold a raw pointer to the tuner.
 */
#include "tuner/KOVTunerUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVSSPack.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVTunerFinalFilter.h"
#include "tuner/KOVTunerSettings.h"

namespace {

constexpr double kTickInterval = 0.01;
constexpr float kLearningLow = 390.0f, kLearningHigh = 490.0f;
// Spreads of readings above this pitch are scored as at it (see runLoop).
constexpr float kSpreadReference = 440.0f;
constexpr float kLearningTolerance = 0.5f;  // Hz
constexpr int32_t kLearningMinPower = 5;    // peak above about -20 dB
// History values that no reading can match.
constexpr std::array<float, 5> kResetHistory{20, 10, 20, 10, 20};

// p = trunc(peak) + 24, never below 0. A silent meter reads -inf (or NaN
// from a broken one), which has no integer value: it counts as no power.
int32_t powerFromPeak(float peak) {
  // The negated comparison also catches NaN, for which every ordering test is false.
  if (!(peak > -24.0f)) return 0;
  // Truncation goes toward zero, so -19.9 becomes -19 and gives 5, just enough for
  // kLearningMinPower, while -20.0 gives 4.
  const double p = std::trunc(static_cast<double>(peak)) + 24.0;
  // The cap keeps the cast defined for huge or infinite peaks.
  return p >= 1e6 ? 1000000 : static_cast<int32_t>(p);
}

// The shared detector and the main controller's input meter.
class ControllerMeter final : public KOVTunerUtils::Meter {
 public:
  void inputLevels(float* averagePower, float* peakHoldLevel) override {
    KOVSoundEngine::sharedSoundEngine().mainAudioController().inputAveragePowerLevel(averagePower, peakHoldLevel);
  }
};

}  // namespace

// --- The detector ---------------------------------------------------------

bool KOVTunerUtils::ListenerDetector::isListening() const { return listener_.isListening(); }
void KOVTunerUtils::ListenerDetector::setIsListening(bool on) { listener_.setIsListening(on); }
float KOVTunerUtils::ListenerDetector::freqResult() const { return listener_.freqResult(); }
float KOVTunerUtils::ListenerDetector::resultVariance() const { return listener_.resultVariance(); }
// These setters belong to the FFTListener class, not to listener_, so the bases are not kept per
// detector.
void KOVTunerUtils::ListenerDetector::setFilterBases(float linear, float median) {
  FFTListener::setKLinearFilterSize(linear);
  FFTListener::setKMedianFilterSize(median);
}
void KOVTunerUtils::ListenerDetector::processAudioData(UInt32 frames, const AudioBufferList* data) {
  listener_.processAudioData(frames, data);
}
int32_t KOVTunerUtils::ListenerDetector::bufferSize() const { return listener_.bufferSize(); }
void KOVTunerUtils::ListenerDetector::disDataFFT(std::span<float> out) const { listener_.disDataFFT(out); }
void KOVTunerUtils::ListenerDetector::disDataAC(std::span<float> out) const { listener_.disDataAC(out); }
// A view straight into the listener's own buffer, unlike the two functions above, which fill the
// caller's memory.
std::span<const int16_t> KOVTunerUtils::ListenerDetector::sampleBuffer() const {
  return {listener_.sampleBuffer(), static_cast<std::size_t>(FFTListener::kSampleBufferLength)};
}

// --- The tuner ------------------------------------------------------------

KOVTunerUtils& KOVTunerUtils::sharedTunerUtils() {
  // Set without a lock, so the first call must not race with another one.
  static KOVTunerUtils* shared = nullptr;
  if (!shared) {
    // All live until the process ends. The detector is switched on before
    // the controller starts delivering input.
    auto* detector = new ListenerDetector(FFTListener::sharedListener());
    detector->setIsListening(true);
    AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
    shared = new KOVTunerUtils(KOVTunerSettings::sharedTunerSettings(), *detector, *new ControllerMeter);
    shared->setAudioController(&controller);
  }
  return *shared;
}

// The aliasing constructor with an empty owner gives a pointer that is not null yet has no
// reference count, so dropping the last copy deletes nothing.
std::shared_ptr<KOVTunerUtils> KOVTunerUtils::sharedTunerUtilsPointer() {
  // Owns nothing: the shared tuner is never destroyed.
  return std::shared_ptr<KOVTunerUtils>(std::shared_ptr<void>(), &sharedTunerUtils());
}

KOVTunerUtils::KOVTunerUtils(KOVTunerSettings& settings, Detector& detector, Meter& meter)
    : settings_(settings), detector_(detector), meter_(meter) {
  detector_.setIsListening(true);
  resultVarianceThreshold_ = 24.0f;
  fftFilterSize_ = 0.5f;
  // The same bases that setFftFilterSize(0.5) would set: 20 and 30.
  detector_.setFilterBases(20.0f, 0.5f * 60.0f);
  resetHistory();
  // A negative size is raised to 0 before the cast, which would otherwise turn it into an enormous
  // length. A window of 4096 gives 2048 bins and 4096 lags.
  const auto n = static_cast<std::size_t>(std::max(detector_.bufferSize(), 0));
  fft_.assign(n / 2, 0.0f);
  ac_.assign(n, 0.0f);
  loadTemperaments();
  plat::AudioSession& session = plat::AudioSession::shared();
  session.addPropertyListener(plat::AudioSessionProperty::AudioRouteChange, &KOVTunerUtils::routeChanged, this);
  session.setDefaultToSpeaker(true);
  // The callback captures this without owning it, so the timer must be invalidated before the
  // tuner goes away.
  if (!timer_) timer_ = plat::Timer::schedule(kTickInterval, true, [this](plat::Timer&) { runLoop(); });
}

KOVTunerUtils::~KOVTunerUtils() {
  if (timer_) timer_->invalidate();
  // Takes the same function and pointer as the registration in the constructor.
  plat::AudioSession::shared().removePropertyListener(plat::AudioSessionProperty::AudioRouteChange,
                                                      &KOVTunerUtils::routeChanged, this);
}

std::span<const float> KOVTunerUtils::disDataFFT() {
  detector_.disDataFFT(fft_);
  return fft_;
}

std::span<const float> KOVTunerUtils::disDataAC() {
  detector_.disDataAC(ac_);
  return ac_;
}

AGAudioReceiverCallback KOVTunerUtils::receiverCallback() const { return &KOVTunerUtils::receive; }

void KOVTunerUtils::receive(AGAudioReceiver* receiver, AGAudioController*, void*, const AudioTimeStamp*, UInt32 frames,
                            AudioBufferList* audio) {
  // The cast holds because receiverCallback hands out this function for a KOVTunerUtils. Only
  // detector_ is touched here, since the tuner's other fields belong to the main thread.
  static_cast<KOVTunerUtils*>(receiver)->detector_.processAudioData(frames, audio);
}

void KOVTunerUtils::runLoop() {
  const float f = detector_.freqResult();
  const int32_t p = powerFromPeak(peakHoldLevel());
  const TuningRST r = KOVSSPack::getTuningResult(f, settings_.freqMap());

  // Learning replaces normal scoring, so result_ and resultVariance_ keep their last values
  // meanwhile. The reading is stored first, so an observer of the finishing notification finds the
  // learnt pitch in resultOfLearning().
  if (learning_) {
    resultOfLearning_ = r;
    detectingA4(f, p);
    return;
  }

  float v = detector_.resultVariance();
  // No pitch and no spread yet: a modest score rather than an infinite one.
  if (v == 0.0f && f < 0.0f) v = 10000.0f;
  // Above A4 the spread counts as it would at A4: the same steadiness in
  // cents is a spread in Hz^2 that grows with the square of the pitch, and
  // a high note that dies away within a fifth of a second (a piano's top
  // octave) never scored enough to be shown.
  if (f > kSpreadReference) v *= (kSpreadReference / f) * (kSpreadReference / f);
  // With p = 14, a spread of 20 at 880 Hz has been scaled by (440 / 880)^2 to 5 and scores 14 +
  // 100 / 5 = 34, above the default threshold of 24. Unscaled it would score only 19.
  resultVariance_ = KOVTunerFinalFilter::getResultVarience(v, p);

  // A reading that names no note leaves the final filter and the published result alone, though
  // its score is already stored.
  if (r.note < 0 || r.note > 11) return;
  KOVTunerFinalFilter& filter = KOVTunerFinalFilter::sharedFinalFilter();
  // The filter sees every reading that names a note, even one scored too low to publish.
  const TuningRST filtered = filter.getFinalResult(r);
  resultConsistency_ = filter.resultConsistency();
  if (resultVariance_ > resultVarianceThreshold_) {
    // Stored before the post so that observers calling result() get the new reading. A score equal
    // to the threshold does not publish.
    result_ = filtered;
    plat::NotificationCenter::defaultCenter().post(kEvTunerListening, this);
  }
}

// Compares the new reading with the five before it. After a reset the placeholders must first be
// pushed out, so the sixth acceptable reading in a row is the earliest that can finish.
void KOVTunerUtils::detectingA4(float freq, int32_t power) {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.post(kEvA4Detecting, this);
  // One reading outside the range or too quiet discards the whole run. The negated test also
  // rejects NaN, and -1 for no pitch falls below the range.
  if (!(freq >= kLearningLow && freq <= kLearningHigh) || power < kLearningMinPower) {
    resetHistory();
    return;
  }
  bool steady = true;
  for (float h : aHistory_) {
    // Each stored value is measured against the new one, not against its neighbours: 439.6 and
    // 440.4 both pass for 440.0.
    if (std::fabs(h - freq) > kLearningTolerance) steady = false;
  }
  if (steady) {
    // Cleared before the post, so observers already see learning() as false.
    learning_ = false;
    resetHistory();
    center.post(kEvA4DetectingFinished, this);
  }
  // Shifts from the oldest end, so that each value is copied before it is overwritten.
  for (size_t i = aHistory_.size() - 1; i > 0; --i) aHistory_[i] = aHistory_[i - 1];
  aHistory_[0] = freq;
}

void KOVTunerUtils::resetHistory() { aHistory_ = kResetHistory; }

float KOVTunerUtils::averagePower() const {
  // The 0 stands for a detector that is off, not for silence: as a level in dB it is high, and
  // powerFromPeak turns it into 24.
  if (!detector_.isListening()) return 0.0f;
  float average = 0, peak = 0;
  meter_.inputLevels(&average, &peak);
  return average;
}

float KOVTunerUtils::peakHoldLevel() const {
  if (!detector_.isListening()) return 0.0f;
  float average = 0, peak = 0;
  meter_.inputLevels(&average, &peak);
  return peak;
}

void KOVTunerUtils::setFftFilterSize(float s) {
  fftFilterSize_ = s;
  // Rounded down to whole lengths: s = 0.33 gives 13 and 19.
  detector_.setFilterBases(std::floor(40.0f * s), std::floor(60.0f * s));
}

void KOVTunerUtils::loadTemperaments() {
  const std::string path = plat::Bundle::mainBundle().pathForResource("TemperamentTable", "plist");
  std::string reason;
  listTemperament_ = plat::readPropertyList(path, &reason);
  if (!listTemperament_.isDictionary()) {
    // The reader may leave no reason, as when the file parses but its root is an array, so one is
    // supplied for the log.
    if (reason.empty()) reason = path.empty() ? "no such resource" : "not a dictionary";
    plat::systemLogf("Failed to read NOTATION data stuct. Error: %s", reason.c_str());
    // Leaves either a dictionary or null, and a failed reload also drops the table held before.
    listTemperament_ = {};
  }
}

AudioStreamBasicDescription KOVTunerUtils::audioDescription() const {
  return makeLinearPCMFormat(44100.0, 1, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
}

void KOVTunerUtils::routeChanged(void*, const plat::AudioSessionChange& change) {
  if (change.property != plat::AudioSessionProperty::AudioRouteChange) return;
  // Only a device being plugged in or removed matters; other route changes post nothing.
  if (change.reason != plat::kAudioSessionRouteChangeReason_NewDeviceAvailable &&
      change.reason != plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable) {
    return;
  }
  const std::string route = plat::AudioSession::shared().audioRoute();
  // Only the end of the name is tested, so any other route, an empty one included, is announced as
  // line-in.
  const bool usesMic = route.ends_with("Microphone");
  plat::NotificationCenter::defaultCenter().post(usesMic ? kEvTunerUseMic : kEvTunerUseLineIn);
}
