#include "tuner/FFTListener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>

#include "audio/Types.h"
#include "dsp/VectorOps.h"
#include "foundation/SystemLog.h"

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "published values must be lock-free atomics");

namespace {

// Class-wide settings. Each is a single value written by the main thread
// (damping) or the audio thread (block length) and read by the audio
// thread; nothing else is published through them, so relaxed order is
// enough. The histories bound the sizes, so a stale pair stays safe.
std::atomic<int32_t> gBufferSize{8192};
std::atomic<int32_t> gBlockLength{0};
std::atomic<int32_t> gMedianBase{0};
std::atomic<int32_t> gLinearBase{0};
std::atomic<int32_t> gMedianSize{30};
std::atomic<int32_t> gLinearSize{20};

constexpr auto kRelaxed = std::memory_order_relaxed;

// Factors of the filter sizes by block length in units of 512 frames: longer
// blocks mean fewer analyses per second, so fewer of them are kept.
constexpr float kSizeFactor[9] = {0.0f, 1.0f, 1.5f, 1.4f, 1.3f, 1.22f, 1.14f, 1.07f, 1.0f};

// Octave candidates of the period estimate: 4, 2, 1/2, 1/4 and 1/8 of it.
constexpr double kCandidateFactor[5] = {4.0, 2.0, 0.5, 0.25, 0.125};

// Corner of the high-pass in front of the clipped copy: below E1 (41.2 Hz)
// and B0 (30.9 Hz) of a five-string bass, far enough above a 10 Hz rumble to
// keep it under the clip level. Fourth order: 0.95 of E1 passes.
constexpr double kHighPassHz = 25.0;
constexpr double kOffsetSeconds = 0.1;  // time constant of the offset estimate
constexpr float kClipLevel = 512.0f;
// A rumble whose strongest bin below 25 Hz carries this much power (an
// amplitude of a quarter of the clip level) moves samples across it.
constexpr float kRumblePower = 128.0f * 128.0f / 4.0f;
// A block this much stronger (power) than the mean of the blocks before it
// begins a new note (8 dB), when it is loud enough to be read at all and
// still rising (3 dB over the block before it).
constexpr double kOnsetRise = 6.3;
constexpr double kOnsetStep = 2.0;
constexpr double kOnsetFloor = 128.0 * 128.0;
constexpr double kBreakDepth = 100.0;
// A note that rises this far (30 dB) over the blocks before it follows
// silence, or as good as: what the window holds of before it is no part of
// what is heard. A high one that dies away 12 dB (power) before it fills
// the window is read as soon as the window holds 93 ms of it (97 periods
// of C6): a piano's top octave dies away within a fifth of a second, about
// as long as the window.
constexpr double kSilenceBefore = 1000.0;
constexpr int32_t kHeardAfterSilence = 4096;
constexpr double kFadingFast = 16.0;
// Lowest pitch read before the note fills the window (C6).
constexpr float kEarlyLowest = 1046.5f;
// Estimates of a new note that must agree before it is published (fewer
// when the filters are shorter).
constexpr int32_t kFirstEstimates = 2;
// Parts of a block in which an onset is looked for.
constexpr uint32_t kChunk = 64;
constexpr uint32_t kMaxChunks = 65536 / kChunk;
// The band of one note around the median: 60 cents either side.
const float kNoteBandLow = std::exp2(-60.0f / 1200.0f);
const float kNoteBandHigh = std::exp2(60.0f / 1200.0f);
// This many estimates in a row more than 70 cents from what the filters
// hold begin another note (a vibrato swings less far from its centre).
constexpr int32_t kOtherNoteEstimates = 3;
const float kOtherNote = std::exp2(70.0f / 1200.0f);
// A new note is shown early when this many of its first estimates lie
// within 3 cents; otherwise once the first filter reaches over its length.
constexpr int32_t kStillEstimates = 5;
const float kStillSpread = std::exp2(3.0f / 1200.0f);
// Once shown early, a note stays shown while its estimates lie within 15
// cents (a plucked string settles by a few cents after its attack).
const float kHeldSpread = std::exp2(15.0f / 1200.0f);
// Estimates this close to the median (3 cents) are on neither side of it.
const float kSwingDeadLow = std::exp2(-3.0f / 1200.0f);
const float kSwingDeadHigh = std::exp2(3.0f / 1200.0f);
// Lowest frequency that the strongest-peak search takes for a partial.
constexpr float kLowestPartialHz = 25.0f;
// Smallest normalised autocorrelation peak that counts as a period. Clipped
// notes reach 0.57 (a decaying piano) to 1; white noise stays near 0.05.
constexpr float kPeriodicPeak = 0.3f;
// Periods from this many lags up (notes below 220 Hz) lie on the lag grid
// finely enough to compare a peak with the one at twice its lag.
constexpr int32_t kLongPeriod = 200;
// Weakest partial, in power relative to the strongest peak, that still counts
// as a fundamental (leakage lies far lower, a weak fundamental far higher).
constexpr float kPartialPower = 1e-3f;
constexpr float kClipValue = 16384.0f;
// Partials halfway between a period estimate's multiples mean a period twice
// as long when they carry this much power together, relative to the
// strongest peak (-26 dB), and each stands this far (6 dB) above the
// spectrum three bins to either side.
constexpr float kHalfwayPower = 2.5e-3f;
constexpr float kStandOut = 4.0f;

// Index of the largest value in a[lo..hi] (first wins ties), considering
// only values above floor; -1 when none is.
int32_t peakIn(const float* a, int32_t lo, int32_t hi, float floor) {
  int32_t best = -1;
  float value = floor;
  for (int32_t i = lo; i <= hi; ++i) {
    if (a[i] > value) {
      value = a[i];
      best = i;
    }
  }
  return best;
}

// Index of the largest value in a[lo..hi], first wins ties; lo <= hi.
int32_t argmaxIn(const float* a, int32_t lo, int32_t hi) {
  int32_t best = lo;
  for (int32_t i = lo + 1; i <= hi; ++i)
    if (a[i] > a[best]) best = i;
  return best;
}

// Height of the autocorrelation peak at lag k, between the lags: the top of
// the parabola through k - 1, k and k + 1. A short period falls between two
// lags, and the nearer one may sit well below the peak; the octave checks
// compare heights. a[k] itself where k is no peak or has no neighbours.
float peakHeight(const float* a, int32_t k, int32_t n) {
  if (k <= 0 || k >= n - 1 || a[k] < a[k - 1] || a[k] < a[k + 1]) return a[k];
  const double left = a[k - 1];
  const double right = a[k + 1];
  const double curve = left - 2.0 * a[k] + right;
  if (!(curve < 0.0)) return a[k];
  const double offset = 0.5 * (left - right) / curve;
  return static_cast<float>(a[k] - 0.25 * (left - right) * offset);
}

float centsApart(float a, float b) { return 1200.0f * std::log2(a / b); }

// Sizes one filter for its base length and the block length in use.
void resizeFilter(const std::atomic<int32_t>& base, std::atomic<int32_t>& size, int32_t history) {
  size.store(std::clamp(FFTListener::getFilterSize(base.load(kRelaxed)), 1, history), kRelaxed);
}

// A new base length for one filter, rounded toward zero.
void setFilterBase(float value, std::atomic<int32_t>& base, std::atomic<int32_t>& size, int32_t history) {
  if (!std::isfinite(value)) return;  // no length at all; keep the one in use
  value = std::clamp(value, -1e6f, 1e6f);
  if (value == static_cast<float>(base.load(kRelaxed))) return;
  base.store(static_cast<int32_t>(value), kRelaxed);
  resizeFilter(base, size, history);
}

// How far apart a run of estimates and their windows' mean frequencies lie
// (a mean of 0 is left out).
struct Spread {
  float lo = 0.0f, hi = 0.0f, meanLo = 0.0f, meanHi = 0.0f;
  int32_t count = 0, means = 0;
  void add(float freq, float mean) {
    lo = count == 0 ? freq : std::min(lo, freq);
    hi = count == 0 ? freq : std::max(hi, freq);
    ++count;
    if (!(mean > 0.0f)) return;
    meanLo = means == 0 ? mean : std::min(meanLo, mean);
    meanHi = means == 0 ? mean : std::max(meanHi, mean);
    ++means;
  }
  bool within(float ratio) const { return hi <= lo * ratio && meanHi <= meanLo * ratio; }
};

// Ages both histories of a tracking filter by one step, freeing slot 0 for
// the next value.
void ageHistories(float* seq, float* lSeq, int32_t medianSize, int32_t linearSize) {
  for (int32_t i = linearSize - 1; i >= 1; --i) lSeq[i] = lSeq[i - 1];
  for (int32_t i = medianSize - 1; i >= 1; --i) seq[i] = seq[i - 1];
}

}  // namespace

// --- Creation ----------------------------------------------------------------

FFTListener& FFTListener::sharedListener() {
  static std::mutex classLock;
  static FFTListener* shared = nullptr;
  std::lock_guard<std::mutex> lock(classLock);
  if (!shared) shared = new FFTListener();  // immortal: lives until the process ends
  return *shared;
}

FFTListener::FFTListener() : n_(gBufferSize.load(kRelaxed)) {
  setupFFT();
  // Fourth-order Butterworth high-pass as two biquads (Q 0.5412 and 1.3066).
  const double w = 2.0 * std::numbers::pi * kHighPassHz / sampleRate_;
  const double q[2] = {0.54119610, 1.30656296};
  for (int s = 0; s < 2; ++s) {
    const double alpha = std::sin(w) / (2.0 * q[s]);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    hpCoef_[s][0] = (1.0 + c) / 2.0 / a0;
    hpCoef_[s][1] = -(1.0 + c) / a0;
    hpCoef_[s][2] = (1.0 + c) / 2.0 / a0;
    hpCoef_[s][3] = -2.0 * c / a0;
    hpCoef_[s][4] = (1.0 - alpha) / a0;
  }
  const std::size_t n = static_cast<std::size_t>(n_);
  auto zeros = [](std::size_t count) { return std::make_unique<float[]>(count); };  // value-initialised
  sampleBufferF_ = zeros(n);
  sampleBufferP_ = zeros(n);
  sampleBufferH_ = zeros(n);
  sampleBuffer_ = std::make_unique<int16_t[]>(kSampleBufferLength);
  aReal_ = zeros(n / 2);
  aImag_ = zeros(n / 2);
  bReal_ = zeros(n / 2);
  bImag_ = zeros(n / 2);
  power_ = zeros(n);
  ac_ = zeros(n);
  publishedFFT_ = std::make_unique<std::atomic<float>[]>(n / 2);
  publishedAC_ = std::make_unique<std::atomic<float>[]>(n);
  for (std::size_t i = 0; i < n / 2; ++i) publishedFFT_[i].store(0.0f, kRelaxed);
  for (std::size_t i = 0; i < n; ++i) publishedAC_[i].store(0.0f, kRelaxed);
  for (auto& v : thePFreq_) v.store(0.0f, kRelaxed);
}

FFTListener::~FFTListener() = default;

void FFTListener::setupFFT() {
  const int32_t kBufferSize = n_;
  int32_t log2n = 0;
  while (log2n < 30 && (int32_t{1} << log2n) < kBufferSize) ++log2n;
  const int32_t n = int32_t{1} << log2n;
  if (n != kBufferSize || n < 1024 || n > 65536) {
    plat::systemLogf("Assertion failed: (n == kBufferSize), function -[FFTListener setupFFT] (window length %d)",
                     static_cast<int>(kBufferSize));
    std::abort();
  }
  log2n_ = log2n;
  fftSetup_ = std::make_unique<plat::RealFFT>(static_cast<unsigned>(log2n));
  fftSetupF_ = std::make_unique<plat::RealFFT>(static_cast<unsigned>(log2n));
}

// --- Class-wide settings -------------------------------------------------------

int32_t FFTListener::getKBufferSize() { return gBufferSize.load(kRelaxed); }
void FFTListener::setKBufferSize(int32_t n) { gBufferSize.store(n, kRelaxed); }
int32_t FFTListener::blockLength() { return gBlockLength.load(kRelaxed); }
int32_t FFTListener::medianFilterSize() { return gMedianSize.load(kRelaxed); }
int32_t FFTListener::linearFilterSize() { return gLinearSize.load(kRelaxed); }

void FFTListener::setKMedianFilterSize(float base) { setFilterBase(base, gMedianBase, gMedianSize, kMedianHistory); }
void FFTListener::setKLinearFilterSize(float base) { setFilterBase(base, gLinearBase, gLinearSize, kLinearHistory); }

void FFTListener::updateFilterSize() {
  resizeFilter(gMedianBase, gMedianSize, kMedianHistory);
  resizeFilter(gLinearBase, gLinearSize, kLinearHistory);
}

int32_t FFTListener::getFilterSize(int32_t base) {
  const int32_t blocks = gBlockLength.load(kRelaxed);
  const int32_t k = blocks == 0 ? 1 : std::min(blocks / 512, 8);
  // Blocks shorter than 512 frames (k = 0) would give a size of 0, which no
  // filter can use: every size is at least 1.
  if (k == 0) return 1;
  const auto size = static_cast<int32_t>(static_cast<float>(base / k) * kSizeFactor[k]);
  return std::max(size, 1);
}

// --- Block intake ----------------------------------------------------------------

void FFTListener::processAudioData(uint32_t frames, const AudioBufferList* data) {
  if (!data || data->mNumberBuffers == 0 || !data->mBuffers[0].mData) return;
  const auto* x = static_cast<const int16_t*>(data->mBuffers[0].mData);
  const uint32_t n = std::min<uint32_t>(frames, data->mBuffers[0].mDataByteSize / sizeof(int16_t));
  if (n == 0) return;

  if (static_cast<int32_t>(n) != gBlockLength.load(kRelaxed)) {
    gBlockLength.store(static_cast<int32_t>(n), kRelaxed);
    updateFilterSize();
  }

  // The energy is measured around the block's own mean, so an offset (a
  // microphone or sound card may add one) is not taken for signal.
  int64_t sum = 0;
  for (uint32_t j = 0; j < n; ++j) sum += x[j];
  const double mean = static_cast<double>(sum) / n;

  // The whole block goes into the window; of a block longer than the window
  // only its last N samples stay.
  const auto windowLength = static_cast<uint32_t>(n_);
  const uint32_t taken = std::min(n, windowLength);
  const int16_t* kept = x + (n - taken);
  float* raw = sampleBufferF_.get();
  float* clipped = sampleBufferP_.get();
  const uint32_t keep = windowLength - taken;
  // The window's own sum follows what leaves and enters it (exact: the
  // samples are integers).
  for (uint32_t j = 0; j < taken; ++j) windowSum_ -= static_cast<int64_t>(raw[j]);
  for (uint32_t j = 0; j < taken; ++j) windowSum_ += kept[j];
  // Clipping centres on the window's mean, smoothed over about 0.1 s: a
  // block's mean would follow the tone itself wherever a period is longer
  // than the block, and so, less, would the window's mean of a low note.
  const double windowMean = static_cast<double>(windowSum_) / n_;
  const double follow = std::min(1.0, taken / (kOffsetSeconds * sampleRate_));
  offset_ += follow * (windowMean - offset_);
  const auto offset = static_cast<float>(offset_);
  std::memmove(raw, raw + taken, keep * sizeof(float));
  std::memmove(clipped, clipped + taken, keep * sizeof(float));
  float* aboveRumble = sampleBufferH_.get();
  std::memmove(aboveRumble, aboveRumble + taken, keep * sizeof(float));
  // The samples skipped of a block longer than the window still pass the
  // high-pass, so its state follows the input.
  for (uint32_t j = 0; j < n - taken; ++j) highPass(x[j]);
  double energy = 0.0;
  double chunkEnergy[kMaxChunks] = {};
  for (uint32_t j = 0; j < taken; ++j) {
    const float v = kept[j];
    raw[keep + j] = v;
    const float centred = v - offset;
    clipped[keep + j] = centred >= kClipLevel ? kClipValue : (centred <= -kClipLevel ? -kClipValue : 0.0f);
    const float above = highPass(v);
    aboveRumble[keep + j] = above >= kClipLevel ? kClipValue : (above <= -kClipLevel ? -kClipValue : 0.0f);
    const double e = (v - mean) * (v - mean);
    energy += e;
    chunkEnergy[j / kChunk] += e;
  }

  // A block much stronger than the ones before it begins a note. The mean
  // of several blocks keeps a low note's peaks (one block may hold a peak of
  // the wave, the next none) from looking like onsets.
  const double power = energy / taken;
  double before = 0.0;
  double quietest = blockPower_[0];
  for (double p : blockPower_) {
    before += p;
    quietest = std::min(quietest, p);
  }
  before /= kOnsetBlocks;
  // A note played again after a break (a bow change, a string stopped and
  // bowed anew) need not be louder than the one before it: after a dip of
  // 20 dB below the blocks around it, the rise is measured from the dip. A
  // low note's blocks swing by up to about 12 dB with its waves.
  const double around = before;
  if (quietest * kBreakDepth < before) before = quietest;
  std::memmove(blockPower_, blockPower_ + 1, (kOnsetBlocks - 1) * sizeof(double));
  blockPower_[kOnsetBlocks - 1] = power;
  untilOwnWindow_ = std::max(0, untilOwnWindow_ - static_cast<int32_t>(taken));
  untilFullNote_ = std::max(0, untilFullNote_ - static_cast<int32_t>(taken));
  const double previous = blockPower_[kOnsetBlocks - 2];
  if (power >= kOnsetFloor && power > kOnsetRise * before && power > kOnsetStep * previous) {
    // The note begins in the first part of the block that rose as much.
    uint32_t onset = 0;
    while (onset < taken && chunkEnergy[onset / kChunk] / std::min(kChunk, taken - onset) <= kOnsetRise * before)
      onset += kChunk;
    if (onset >= taken) onset = 0;
    const bool afterSilence = power > kSilenceBefore * around;
    startNote(static_cast<int32_t>(taken - onset), afterSilence);
  } else if (power * kBreakDepth < around && around >= kOnsetFloor) {
    // The note stopped (20 dB down at once; a note dies away far more
    // slowly): the rest of the window holds what is no longer heard.
    startNote(static_cast<int32_t>(taken));
  }

  sampleIndex_ += static_cast<int32_t>(taken);
  // A block of digital silence (every sample the same) means the sound
  // stopped outright: a sender that went away, a recording's tail of zeros.
  // The reading goes at once, as when an analysis finds no pitch; left
  // published, the last note would be shown for as long as the silence
  // lasts. A quiet note always has energy, so it is still read.
  if (energy == 0.0 && isListening()) publishNoPitch();
  // After silence the window's older samples are silence too: it counts as
  // full once it holds enough of the note, however short a time the
  // detector has listened.
  // Only a note that dies away fast is read before it fills the window: a
  // held one may still move (the window's first part, a vibrato's first
  // swing, would decide the reading) and is read once it fills it.
  if (untilFullNote_ > 0) loudestSinceOnset_ = std::max(loudestSinceOnset_, power);
  const bool readEarly =
      afterSilence_ && untilOwnWindow_ == 0 && untilFullNote_ > 0 && power * kFadingFast < loudestSinceOnset_;
  if (sampleIndex_ < n_ && !readEarly) return;
  // From now on every block of this length ends with one analysis.
  sampleIndex_ = n_ - static_cast<int32_t>(taken);
  if (energy > 0.0 && 10.0 * std::log(energy) >= thread()) getFFTMap(data);
}

float FFTListener::highPass(float x) {
  double v = x;
  for (int s = 0; s < 2; ++s) {
    const double* c = hpCoef_[s];
    double* z = hpState_[s];
    const double out = c[0] * v + z[0];
    z[0] = c[1] * v - c[3] * out + z[1];
    z[1] = c[2] * v - c[4] * out;
    v = out;
  }
  return static_cast<float>(v);
}

void FFTListener::startNote(int32_t heard, bool afterSilence) {
  // Until the window holds no sample from before the note, it holds the
  // note's attack blended with what came before it; after silence, only
  // until it holds enough of the note to read.
  untilOwnWindow_ = std::max(0, (afterSilence ? std::min(kHeardAfterSilence, n_) : n_) - heard);
  untilFullNote_ = std::max(0, n_ - heard);
  afterSilence_ = afterSilence;
  sinceFull_ = 0;
  loudestSinceOnset_ = 0.0;
  sinceStart_ = 0;
  swinging_ = false;
  shownEarly_ = false;
  awayCount_ = 0;
}

void FFTListener::publishNoPitch() {
  resultVariance_.store(0.0f, std::memory_order_release);
  freqResult_.store(-1.0f, std::memory_order_release);
}

// --- Analysis ----------------------------------------------------------------------

void FFTListener::getFFTMap(const AudioBufferList* /*data*/) {
  if (!isListening()) return;
  const auto n = static_cast<std::size_t>(n_);
  const std::size_t half = n / 2;
  const plat::SplitComplex a{aReal_.get(), aImag_.get()};
  const plat::SplitComplex b{bReal_.get(), bImag_.get()};

  plat::packReal(sampleBufferF_.get(), b, n);
  fftSetupF_->forward(b);
  const float toPlain = 1.0f / static_cast<float>(2 * n);
  plat::scale(b.realp, toPlain, b.realp, half);
  plat::scale(b.imagp, toPlain, b.imagp, half);
  float* power = power_.get();
  plat::squaredMagnitudes(b, power, half);
  // Under a rumble (a peak of its own below 25 Hz, not the skirt of a low
  // note's) the copy clipped without it carries the periods.
  const int32_t rumbleTop = static_cast<int32_t>(kLowestPartialHz * n_ / sampleRate_);
  const int32_t low = argmaxIn(power, 1, rumbleTop + 2);
  const bool rumble = low <= rumbleTop && power[low] >= kRumblePower;
  plat::packReal(rumble ? sampleBufferH_.get() : sampleBufferP_.get(), a, n);
  fftSetup_->forward(a);

  // Autocorrelation of the clipped window: inverse transform of its power.
  plat::squaredMagnitudes(a, a.realp, half);
  std::fill(a.imagp, a.imagp + half, 0.0f);
  fftSetup_->inverse(a);
  float* ac = ac_.get();
  plat::unpackReal(a, ac, n);
  const float lag0 = ac[0];
  // A silent clipped window has nothing to normalise; its estimate is -1.
  if (lag0 != 0.0f)
    for (std::size_t i = 0; i < n; ++i) ac[i] /= lag0;

  for (std::size_t i = 0; i < half; ++i) publishedFFT_[i].store(power[i], kRelaxed);
  pitchDetecting(ac, power);
  for (std::size_t i = 0; i < n; ++i) publishedAC_[i].store(ac[i], kRelaxed);
}

void FFTListener::pitchDetecting(float* ac, const float* fft) {
  // The window still holds the attack of a new note, or what came before
  // it: no reading until it holds the note alone.
  if (untilOwnWindow_ > 0) {
    publishNoPitch();
    return;
  }
  float f0;
  if (isAutoDetect()) {
    f0 = getFreqWithACFData(ac, fft);
  } else {
    const float expected = freqManual();
    if (expected == 0.0f) return;
    f0 = getFreqWithACFData(ac, fft, expected);
    // Nothing near the expected pitch: leave the published values alone.
    if (!(f0 > 0.0f) || std::fabs(centsApart(expected, f0)) > 50.0f) return;
  }
  // Of a note read while it fills the window after silence, only high
  // estimates count: the window then holds dozens of its periods. A low
  // note's few periods beside the silence give a steady but biased
  // estimate (tens of cents at E2); it is read once it fills the window,
  // and what is published stays as it is until then.
  if (afterSilence_ && untilFullNote_ > 0 && !(f0 > kEarlyLowest)) return;
  trackFreq(f0, f0 > 0.0f ? meanFrequency(fft, f0) : f0);
  if (isPartialDetectEnabled()) {
    float partials[kPartialCount] = {};
    partials[0] = f0;
    for (int h = 1; h < kTrackedPartials; ++h)
      partials[h] = getPartialWithACFData(ac, fft, f0 * static_cast<float>(h + 1));
    getFinalPartials(partials);
  }
}

float FFTListener::getFreqWithACFData(float* ac, const float* fft) {
  float fa = ACFTracking(ac);
  // The strongest peak above a rumble: nothing below the lowest note is a partial.
  const auto lowest = static_cast<int32_t>(std::ceil(kLowestPartialHz * n_ / sampleRate_));
  const int32_t strongest = peakIn(fft, lowest, n_ / 2 - 1, 0.0f);
  const float fm = strongest < 0 ? -1.0f : refinedPeak(strongest);
  // A short period falls between two lags, and the estimate may land on
  // twice or three times it. The spectrum then holds partials only at
  // multiples of two (three) times the estimate's frequency: where it has
  // one there and none at the other multiples below the next, the period is
  // that much shorter.
  bool shortened = false;
  if (fa > sampleRate_ / kLongPeriod && fa <= 1046.5f && fm > 0.0f) {
    const float floor = kPartialPower * powerNear(fft, fm);
    const auto partialAt = [&](int multiple) { return powerNear(fft, static_cast<float>(multiple) * fa) >= floor; };
    for (int g = 2; g <= 3; ++g) {
      bool between = false;  // a partial at a multiple that g does not divide
      for (int k = 1; k < 2 * g && !between; ++k) between = k % g != 0 && partialAt(k);
      if (!between && partialAt(g)) {
        fa *= static_cast<float>(g);
        shortened = true;
        break;
      }
    }
  }
  // A lone component an octave under a low note (the thump of a plucked
  // bass string) makes the clipped copy repeat at its period while it lasts.
  // The note's own partials then lie at even multiples of the estimate
  // only: a strong one at twice it, more at four or six times, and none
  // stands out at three, five or seven times it, where a note that low has
  // some.
  if (!shortened && fa >= kLowestPartialHz && fa <= sampleRate_ / kLongPeriod && fm > 0.0f) {
    const float strongest = powerNear(fft, fm);
    const bool even = standingPeak(fft, 2.0f * fa) >= kHalfwayPower * strongest &&
                      (standingPeak(fft, 4.0f * fa) > 0.0f || standingPeak(fft, 6.0f * fa) > 0.0f);
    bool odd = false;
    for (int k = 3; k <= 7 && !odd; k += 2) odd = standingPeak(fft, static_cast<float>(k) * fa) > 0.0f;
    if (even && !odd) {
      fa *= 2.0f;
      shortened = true;
    }
  }
  // The opposite slip: as a low string rings out, its fundamental fades
  // under the second partial and the clipped copy repeats at that
  // partial's period. Partials halfway between the estimate's multiples
  // (at 1/2, 3/2 and 5/2 of it) then still stand out of the spectrum; no
  // note has any there, so the period is twice as long.
  if (!shortened && fa >= 2.0f * kLowestPartialHz && fa <= 1046.5f && fm > 0.0f) {
    const float strongest = powerNear(fft, fm);
    float between = 0.0f;
    int standing = 0;
    for (int k = 0; k < 3; ++k) {
      const float p = standingPeak(fft, (static_cast<float>(k) + 0.5f) * fa);
      between += p;
      standing += p > 0.0f ? 1 : 0;
    }
    if (standing >= 2 && between >= kHalfwayPower * strongest) {
      // The partial the estimate stood on is strong: its refined peak is
      // finer than the short period's lags.
      const float partial = FFTTrackingAndFreq(fft, fa);
      fa = 0.5f * (partial > 0.0f && std::fabs(centsApart(partial, fa)) < 50.0f ? partial : fa);
    }
  }
  float fn = (fa > 0.0f && fa < 5000.0f) ? FFTTrackingAndFreq(fft, fa) : 0.0f;
  // Where the choice may prefer the peak near the period to the strongest,
  // that peak must be a partial, not leakage around a missing fundamental.
  if (fa > 1046.5f && fn > 0.0f && fm > 0.0f && powerNear(fft, fn) < kPartialPower * powerNear(fft, fm)) fn = 0.0f;
  return adaptiveDetectWithACFFreq(fa, fn, fm);
}

float FFTListener::standingPeak(const float* fft, float freq) const {
  const auto bin = static_cast<int32_t>(std::lround(static_cast<double>(freq) * n_ / sampleRate_));
  if (bin - 3 < 1 || bin + 3 > n_ / 2 - 1) return 0.0f;
  const float p = powerNear(fft, freq);
  // A partial's main lobe is a bin wide each side; three bins away lie its
  // side lobes, far below it. Leakage between two partials has no top.
  return p > kStandOut * fft[bin - 3] && p > kStandOut * fft[bin + 3] ? p : 0.0f;
}

float FFTListener::powerNear(const float* fft, float freq) const {
  const auto bin = static_cast<int32_t>(std::lround(static_cast<double>(freq) * n_ / sampleRate_));
  const int32_t lo = std::clamp(bin - 1, 0, n_ / 2 - 1);
  const int32_t hi = std::clamp(bin + 1, 0, n_ / 2 - 1);
  return fft[argmaxIn(fft, lo, hi)];
}

float FFTListener::getFreqWithACFData(float* ac, const float* fft, float initialFreq) {
  const float fa = ACFTrackingWithInitialFreq(ac, initialFreq);
  const float fn = (initialFreq > 0.0f && initialFreq < 5000.0f) ? FFTTrackingAndFreq(fft, initialFreq) : 0.0f;
  return adaptiveDetect(fa, fn);
}

float FFTListener::getPartialWithACFData(float* /*ac*/, const float* fft, float initialFreq) {
  const float p = FFTTrackingAndFreq(fft, initialFreq);
  if (!(p > 0.0f) || std::fabs(centsApart(initialFreq, p)) > 50.0f) return -1.0f;
  return p;
}

// --- Period estimate ---------------------------------------------------------------

int32_t FFTListener::clearMainLobe(float* ac, int32_t n) {
  // The lobe ends where the autocorrelation first turns negative, however far
  // that is: a lobe cut short leaves an edge that the peak search would take
  // for a period (rumble and low noise read as about 441 Hz). One that never
  // ends within half the window has no period in it.
  const int32_t limit = n / 2;
  for (int32_t i = 0; i < limit; ++i) {
    if (ac[i] < 0.0f) return i;
    ac[i] = 0.0f;
  }
  return limit;
}

float FFTListener::ACFTracking(float* ac) {
  const int32_t n = n_;
  const int32_t lobeEnd = clearMainLobe(ac, n);

  const int32_t global = argmaxIn(ac, 0, std::min(2047, n - 1));
  const float globalPeak = peakHeight(ac, global, n);
  // Noise has a strongest peak too, but a weak one: a note's clipped copy
  // repeats itself far more closely than that.
  if (globalPeak < kPeriodicPeak) return -1.0f;

  // The first peak nearly as strong as the strongest is the period.
  int32_t period = global;
  float peak = globalPeak;
  for (int32_t k = 1; k <= n / 2 - 1; ++k) {
    if (!(ac[k] > ac[k - 1] && ac[k] > ac[k + 1])) continue;
    const float height = peakHeight(ac, k, n);
    if (static_cast<double>(height) > 0.9 * static_cast<double>(globalPeak)) {
      period = k;
      peak = height;
      break;
    }
  }
  // The circular window lowers every peak with its lag, so a peak at twice
  // the period that is clearly stronger all the same is the period; the
  // first one belonged to a strong second partial over a weak fundamental.
  // Only long periods: a short one falls between lags, and twice it may
  // merely lie closer to a lag.
  const int32_t twice = 2 * period;
  if (period >= kLongPeriod && twice + 5 < n) {
    const int32_t at = argmaxIn(ac, twice - 5, twice + 4);
    const float height = peakHeight(ac, at, n);
    if (peak < 0.98f * height) {
      period = at;
      peak = height;
    }
  }
  return periodFromPeak(ac, lobeEnd, period, peak);
}

float FFTListener::ACFTrackingWithInitialFreq(float* ac, float initialFreq) {
  if (!(initialFreq > 0.0f) || !std::isfinite(initialFreq)) return -1.0f;
  const int32_t n = n_;
  const int32_t lobeEnd = clearMainLobe(ac, n);

  // Lags within +-150 cents of the expected period, each with both neighbours.
  const double lo = std::floor(sampleRate_ / (initialFreq * 1.0905077) - 1.0);
  const double hi = std::floor(sampleRate_ / (initialFreq * 0.9170040) + 1.0);
  const auto first = static_cast<int32_t>(std::max(lo, 1.0));
  const auto last = static_cast<int32_t>(std::min(hi, static_cast<double>(n - 2)));
  if (first > last) return -1.0f;
  int32_t period = first;
  for (int32_t i = first + 1; i <= last; ++i)
    if (std::fabs(ac[i]) > std::fabs(ac[period])) period = i;
  if (!(ac[period] > ac[period - 1] && ac[period] > ac[period + 1])) return -1.0f;
  return periodFromPeak(ac, lobeEnd, period, std::fabs(peakHeight(ac, period, n)));
}

float FFTListener::periodFromPeak(const float* ac, int32_t lobeEnd, int32_t period, float peak) const {
  const int32_t n = n_;
  int32_t position[5];
  float value[5];
  for (int m = 0; m < 5; ++m) {
    const auto lag = static_cast<int32_t>(std::floor(period * kCandidateFactor[m]));
    position[m] = 0;
    value[m] = 0.0f;
    if (lag <= n - 5 && lag >= lobeEnd) {
      const int32_t at = argmaxIn(ac, std::max(lag - 5, 0), std::min(lag + 4, n - 1));
      position[m] = at;
      value[m] = peakHeight(ac, at, n);
    }
  }

  // A nearly equally strong peak at half or a quarter of the period means the
  // true period is that shorter one.
  double multiplier = 1.0;
  const float threshold = 0.98f * peak;
  for (int m = 0; m < 4; ++m) {
    if (position[m] == 0) continue;
    const int32_t previous = m == 0 ? 0 : position[m - 1];
    if (previous != 0) {
      const double ratio = static_cast<double>(previous) / position[m];
      const double expected = m == 2 ? 4.0 : 2.0;
      if (std::fabs(ratio - expected) > 0.1) {
        position[m] = 0;
        if (m == 3) break;
        continue;
      }
    }
    if (value[m] > threshold && value[m + 1] < threshold) {
      if (m >= 2) multiplier = 1.0 / kCandidateFactor[m];
      break;
    }
  }

  // Average the period over its first multiples.
  if (period == 0 || period > n) return -1.0f;
  double sum = 0.0;
  int count = 0;
  for (int32_t k = 1; k * period < 8 * period && k * period <= n; ++k) {
    const int32_t lag = k * period;
    int32_t at = peakIn(ac, std::max(lag - 5, 0), std::min(lag + 4, n - 1), 0.0f);
    if (at < 0) break;
    // The largest value on the window's edge is a slope, not a peak: the
    // circular window's wrap-around turns far multiples into ramps, and noise
    // tilts near ones; their edges pulled low notes by several cents. The
    // period itself is a peak.
    if (at > 0 && at < n - 1 && (ac[at] < ac[at - 1] || ac[at] < ac[at + 1])) {
      if (k > 1) break;
      at = period;
    }
    ++count;
    sum += static_cast<double>(at) / count;
  }
  if (count == 0) return -1.0f;
  return static_cast<float>(multiplier * sampleRate_ / (sum / count));
}

// --- Spectral refinement -------------------------------------------------------------

float FFTListener::refinedPeak(int32_t bin) const {
  const int32_t half = n_ / 2;
  if (bin <= 0 || bin >= half) return 0.0f;
  double d = 0.0;
  // Interpolate only with both neighbours inside the spectrum. Element 0 of
  // the packed imaginary part is the Nyquist term; the DC bin itself is real.
  if (bin <= half - 2) {
    const float im0 = bin - 1 == 0 ? 0.0f : bImag_[bin - 1];
    d = quinSecondInterplate(bReal_[bin - 1], bReal_[bin], bReal_[bin + 1], im0, bImag_[bin], bImag_[bin + 1]);
    if (!std::isfinite(d)) d = 0.0;
  }
  return static_cast<float>((bin + d) * static_cast<double>(sampleRate_) / n_);
}

float FFTListener::meanFrequency(const float* fft, float freq) const {
  // The strongest of the first four partials: a low string's fundamental
  // may be weak and beat, its mean frequency wandering while the note holds
  // still.
  int harmonic = 1;
  float strongest = 0.0f;
  for (int h = 1; h <= 4 && static_cast<float>(h) * freq * kNoteBandHigh < 0.45f * sampleRate_; ++h) {
    const float p = powerNear(fft, static_cast<float>(h) * freq);
    if (p > strongest) {
      strongest = p;
      harmonic = h;
    }
  }
  return meanFrequencyNear(static_cast<float>(harmonic) * freq) / static_cast<float>(harmonic);
}

float FFTListener::meanFrequencyNear(float freq) const {
  // A Hann window's spectrum is the plain one's convolved with -1/4, 1/2,
  // -1/4: its lobes fall off fast enough that the neighbouring partials and
  // the window's edges leave the centroid alone (a steady tone's centroid
  // is its frequency), and a tone whose pitch moves within the window puts
  // its centroid at the window's mean frequency.
  const double toBin = static_cast<double>(n_) / sampleRate_;
  const auto lo = std::max<int32_t>(1, static_cast<int32_t>(std::floor(freq * kNoteBandLow * toBin)) - 2);
  const auto hi = std::min<int32_t>(n_ / 2 - 2, static_cast<int32_t>(std::ceil(freq * kNoteBandHigh * toBin)) + 2);
  double sum = 0.0, moment = 0.0;
  for (int32_t k = lo; k <= hi; ++k) {
    const double im0 = k - 1 == 0 ? 0.0 : bImag_[k - 1];
    const double re = 0.5 * bReal_[k] - 0.25 * (static_cast<double>(bReal_[k - 1]) + bReal_[k + 1]);
    const double im = 0.5 * bImag_[k] - 0.25 * (im0 + bImag_[k + 1]);
    const double p = re * re + im * im;
    sum += p;
    moment += p * k;
  }
  if (!(sum > 0.0)) return freq;
  return static_cast<float>(moment / sum / toBin);
}

float FFTListener::FFTTracking(const float* fft) {
  // Bin 0 holds the input's offset (and the Nyquist term), never a pitch.
  const int32_t bin = peakIn(fft, 1, n_ / 2 - 1, 0.0f);
  if (bin < 0) return -1.0f;
  return refinedPeak(bin);
}

float FFTListener::FFTTrackingAndFreq(const float* fft, float freq) {
  const double centre = static_cast<double>(n_) * freq / sampleRate_;
  if (!(centre >= 0.0 && centre < n_)) return 0.0f;
  const auto c = static_cast<int32_t>(std::lround(centre));
  // The search window stays inside the spectrum.
  const int32_t lo = std::max(c - 5, 0);
  const int32_t hi = std::min(c + 4, n_ / 2 - 1);
  if (lo > hi) return 0.0f;
  const int32_t bin = peakIn(fft, lo, hi, 0.0f);
  if (bin < 0) return 0.0f;
  return refinedPeak(bin);
}

float FFTListener::FFTTrackingAndHigherBound(const float* fft, int32_t hi, int32_t lo) {
  lo = std::max(lo, 0);
  hi = std::min(hi, n_ / 2 - 1);
  if (lo > hi) return 0.0f;
  return refinedPeak(argmaxIn(fft, lo, hi));
}

double FFTListener::quinSecondInterplate(float re0, float re1, float re2, float im0, float im1, float im2) {
  const double magnitude = static_cast<double>(re1) * re1 + static_cast<double>(im1) * im1;
  const double ap = (static_cast<double>(re2) * re1 + static_cast<double>(im2) * im1) / magnitude;
  const double am = (static_cast<double>(re0) * re1 + static_cast<double>(im0) * im1) / magnitude;
  const double dp = -ap / (1.0 - ap);
  const double dm = am / (1.0 - am);
  return (dp + dm) / 2.0 + tau(dp * dp) - tau(dm * dm);
}

double FFTListener::tau(double x) {
  const double root = std::sqrt(2.0 / 3.0);
  return 0.25 * std::log(3.0 * x * x + 6.0 * x + 1.0) -
         std::sqrt(6.0) / 24.0 * std::log((x + 1.0 - root) / (x + 1.0 + root));
}

float FFTListener::adaptiveDetectWithACFFreq(float fa, float fn, float fm) {
  float v = fn;
  if (fa > 1046.5f) {
    // The strongest peak, unless it is an upper harmonic of a pitch that the
    // period estimate and the spectrum near it agree on (a weak fundamental).
    // They agree within 2 %, or within one lag where that is coarser: these
    // periods are a few dozen lags long (at the detector's 44100 Hz).
    const float within = std::max(0.02f, fa / 44100.0f);
    const auto agrees = [fa, within](float f) { return f > 0.0f && std::fabs(fa - f) / fa <= within; };
    v = !agrees(fm) && agrees(fn) ? fn : fm;
  } else if (fa > 100.0f) {
    const double ratio = static_cast<double>(fm) / fa;
    if (ratio > 1.8 && ratio < 4.2) v = fm;
  }
  float r;
  if (fa < 0.0f || fm < 0.0f) {
    r = -1.0f;
  } else if (fa > 0.0f && fa < 150.0f) {
    // The period estimate, unless the refined peak at it is the strongest
    // peak of all: the clipped copy's peaks are blunt at these periods (under
    // noise by tens of cents), a strong fundamental's spectral peak is not.
    // As a low note fades into noise, the period estimate drifts sharp
    // while the spectral peak stays on the fundamental: within two
    // semitones of the period (no other partial lies that close) the peak
    // is the note.
    r = fn > 0.0f && std::fabs(fn - fm) <= 1e-3f * fm && std::fabs(fa - fn) / fa <= 0.12f ? fn : fa;
  } else {
    r = v;
  }
  if (fa >= 150.0f && fa <= 1046.5f) return std::fabs(fa - r) / fa > 0.02f ? fa : r;
  return r;
}

float FFTListener::adaptiveDetect(float /*acfFreq*/, float fftFreq) { return fftFreq; }

// --- Tracking filters ------------------------------------------------------------------

void FFTListener::trackStep(float freq, float* seq, float* lSeq, int32_t medianSize, int32_t linearSize, float* median,
                            float* result) const {
  seq[0] = freq;
  *median = mid_pred(seq, medianSize);
  lSeq[0] = *median;
  // The second filter is a median too.
  *result = mid_pred(lSeq, linearSize);
}

void FFTListener::trackFreq(float freq, float meanFreq) {
  // A value that is not a number would break the ordering of the medians.
  if (std::isnan(freq)) freq = -1.0f;
  if (!(meanFreq > 0.0f) || freq < 0.0f) meanFreq = freq;
  // One pair of sizes for the whole step, whatever the main thread does.
  int32_t medianSize = std::clamp(gMedianSize.load(kRelaxed), 1, kMedianHistory);
  int32_t linearSize = std::clamp(gLinearSize.load(kRelaxed), 1, kLinearHistory);
  // Since a note began, the filters reach back no further than its own
  // estimates (the median rule leaves out its oldest value).
  sinceStart_ = std::min(sinceStart_ + 1, kMedianHistory + 1);
  if (untilFullNote_ == 0) sinceFull_ = std::min(sinceFull_ + 1, kMedianHistory + 1);
  // Estimates of another note, one after another, begin it: a note may
  // follow another without growing louder (bowed, slurred), and the
  // filters' hold on the old one must not reach the new one.
  const float held = lFreqSeq_[1];
  const bool away = freq > 0.0f && held > 0.0f && (freq > held * kOtherNote || freq < held / kOtherNote);
  awayCount_ = away ? awayCount_ + 1 : 0;
  if (awayCount_ >= kOtherNoteEstimates && sinceStart_ > awayCount_) {
    sinceStart_ = awayCount_;
    swinging_ = false;
    shownEarly_ = false;
    afterSilence_ = false;
  }
  const int32_t medianReach = std::min(medianSize, sinceStart_ + 1);
  const int32_t linearReach = std::min(linearSize, sinceStart_ + 1);

  freqSeq_[0] = freq;
  meanSeq_[0] = meanFreq;
  const float median = mid_pred(freqSeq_, medianReach);
  // A note whose pitch swings to either side of it (a vibrato) is read at
  // the centre of the swing, once the first filter reaches over its whole
  // length; any other at the median. The second filter then takes only
  // centres: the medians before them lean to one side. The estimates
  // themselves are the spectral peaks of windows that hold about a whole
  // swing: the peak hops between the vibrato's side lines unevenly (at A4
  // it leans 6 cents to one side, and a deep fast swing may never cross the
  // median). The windows' mean frequencies follow the swing evenly around
  // its centre, so they decide whether the note swings and where.
  const float meanMedian = mid_pred(meanSeq_, medianReach);
  const bool swinging = sinceStart_ >= medianSize && swings(meanSeq_, medianReach, meanMedian);
  if (swinging) {
    const float centre = noteCentre(meanSeq_, medianReach, meanMedian);
    // The first centre of a swing replaces what the second filter holds.
    if (!swinging_) std::fill(lFreqSeq_, lFreqSeq_ + kLinearHistory, centre);
    lFreqSeq_[0] = centre;
  } else {
    lFreqSeq_[0] = median;
  }
  swinging_ = swinging;
  // The second filter is a median too.
  float result = mid_pred(lFreqSeq_, linearReach);
  // How steady the reading is: the raw estimates around the first filter's
  // output; for a swinging note, how steady its centre is.
  const int32_t spread = std::min(linearSize, sinceStart_);
  const float variance =
      swinging ? getVariance(lFreqSeq_, spread, result) : getVariance(freqSeq_, spread, median);
  // A new note is shown before the first filter reaches over its whole
  // length only when its first estimates hold still: those of a note with
  // a vibrato lie on one side of it until a swing has been seen.
  bool wait = sinceStart_ < std::min(kFirstEstimates, medianSize);
  if (!swinging && sinceStart_ < medianSize && medianSize > kStillEstimates) {
    // The windows' mean frequencies hold still too: the peaks of a deep
    // fast vibrato may stick to one side line for a while.
    // A note that followed silence is read while it fills the window. A
    // window that holds silence before the note has a broad lobe around
    // each partial, whose centroid in the note's band moves as the note
    // fills it: only the mean frequencies of windows the note fills count.
    const int32_t fullWindows = afterSilence_ ? std::min(sinceStart_, sinceFull_) : sinceStart_;
    Spread all;
    for (int32_t i = 0; i < sinceStart_; ++i)
      if (freqSeq_[i] > 0.0f) all.add(freqSeq_[i], i < fullWindows ? meanSeq_[i] : 0.0f);
    if (all.count >= kStillEstimates && all.within(kStillSpread)) {
      shownEarly_ = true;
    } else if (shownEarly_ && !all.within(kHeldSpread)) {
      shownEarly_ = false;
    }
    // Shown and withdrawn again while the filter grows, the reading blinked.
    wait = wait || !shownEarly_;
  }
  // An estimate of another note: the filters still hold the old one, which
  // is no longer heard. Nothing is shown until the estimates return to it
  // (an odd one) or begin the new note.
  wait = wait || awayCount_ > 0;
  if (wait) {
    publishNoPitch();
  } else {
    if (variance == 0.0f && freq < 0.0f) result = -1.0f;
    resultVariance_.store(variance, std::memory_order_release);
    freqResult_.store(result, std::memory_order_release);
  }

  ageHistories(freqSeq_, lFreqSeq_, medianSize, linearSize);
  for (int32_t i = medianSize - 1; i >= 1; --i) meanSeq_[i] = meanSeq_[i - 1];
}

void FFTListener::getFinalPartials(const float* partials) {
  const int32_t medianSize = std::clamp(gMedianSize.load(kRelaxed), 1, kMedianHistory);
  const int32_t linearSize = std::clamp(gLinearSize.load(kRelaxed), 1, kLinearHistory);
  // The harmonics follow the fundamental's tracking, which has counted this
  // analysis already.
  const int32_t medianReach = std::min(medianSize, sinceStart_ + 1);
  const int32_t linearReach = std::min(linearSize, sinceStart_ + 1);
  for (int h = 0; h < kTrackedPartials; ++h) {
    const float p = std::isnan(partials[h]) ? -1.0f : partials[h];
    float* seq = pFreqSeq_[h];
    float* lSeq = pLFreqSeq_[h];
    float median = 0.0f;
    float result = 0.0f;
    trackStep(p, seq, lSeq, medianReach, linearReach, &median, &result);
    thePFreq_[h].store(result, kRelaxed);
    ageHistories(seq, lSeq, medianSize, linearSize);
  }
  partialsTracked_.store(true, std::memory_order_release);
}

float FFTListener::noteCentre(const float* a, int32_t n, float median) {
  // A vibrato swings the estimates to either side of the note, and a median
  // over a span that is not a whole number of swings leans to one side: the
  // middle between the highest and the lowest estimates is the centre. Only
  // the estimates of the median's own note count, and the outermost eighth
  // on each side is left out, so an odd estimate does not move it.
  if (!(median > 0.0f) || n < 2) return median;
  const float lo = median * kNoteBandLow, hi = median * kNoteBandHigh;
  float near[kMedianHistory];
  int32_t count = 0;
  for (int32_t i = 0; i < n - 1; ++i)  // the oldest value takes no part, as in the median
    if (a[i] >= lo && a[i] <= hi) near[count++] = a[i];
  if (count == 0) return median;
  std::sort(near, near + count);
  const int32_t trim = count / 8;
  return 0.5f * (near[trim] + near[count - 1 - trim]);
}

bool FFTListener::swings(const float* a, int32_t n, float median) {
  if (!(median > 0.0f) || n < 3) return false;
  const float lo = median * kNoteBandLow, hi = median * kNoteBandHigh;
  const float deadLo = median * kSwingDeadLow, deadHi = median * kSwingDeadHigh;
  int side = 0;
  int crossings = 0;
  int32_t outside = 0;  // another note or no pitch: an eighth may be odd ones
  for (int32_t i = 0; i < n - 1; ++i) {
    if (!(a[i] >= lo && a[i] <= hi)) {
      if (++outside > (n - 1) / 8) return false;
      continue;
    }
    const int now = a[i] > deadHi ? 1 : (a[i] < deadLo ? -1 : 0);
    if (now == 0) continue;
    if (side != 0 && now != side) ++crossings;
    side = now;
  }
  // A glide crosses its median once; a vibrato over this span at least twice.
  return crossings >= 2;
}

float FFTListener::mid_pred(const float* a, int32_t n) {
  n = std::clamp(n, 1, kMedianHistory);
  float sorted[kMedianHistory];
  std::copy(a, a + n, sorted);
  std::sort(sorted, sorted + (n - 1));  // the oldest value takes no part
  return sorted[(n - 1) / 2];
}

float FFTListener::mid_pred(float a, float b, float c) {
  const float v[] = {a, b, c};
  return mid_pred(v, 3);
}

float FFTListener::mid_pred(float a, float b, float c, float d, float e) {
  const float v[] = {a, b, c, d, e};
  return mid_pred(v, 5);
}

float FFTListener::mid_pred(float a, float b, float c, float d, float e, float f, float g) {
  const float v[] = {a, b, c, d, e, f, g};
  return mid_pred(v, 7);
}

float FFTListener::getVariance(const float* a, int32_t n, float v) {
  if (n <= 0) return 0.0f;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - v;
    sum += d * d;
  }
  return static_cast<float>(sum / n);
}

float FFTListener::linear_pred(const float* a, int32_t n) {
  if (n != 5) return 0.0f;
  for (int32_t i = 0; i < n; ++i)
    if (std::fabs(a[i] - a[0]) > 0.001f * std::fabs(a[0])) return 0.0f;
  return 0.1f * a[0] + 0.2f * a[1] + 0.4f * a[2] + 0.2f * a[3] + 0.1f * a[4];
}

// --- Published values ---------------------------------------------------------------------

std::optional<std::array<float, FFTListener::kPartialCount>> FFTListener::partialResult() const {
  if (!partialsTracked_.load(std::memory_order_acquire)) return std::nullopt;
  std::array<float, kPartialCount> out{};
  for (int h = 0; h < kPartialCount; ++h) out[h] = thePFreq_[h].load(kRelaxed);
  return out;
}

void FFTListener::disDataFFT(std::span<float> out) const {
  const std::size_t half = static_cast<std::size_t>(n_) / 2;
  const std::size_t count = std::min(out.size(), static_cast<std::size_t>(n_));
  for (std::size_t i = 0; i < count; ++i) out[i] = i < half ? publishedFFT_[i].load(kRelaxed) : 0.0f;
}

void FFTListener::disDataAC(std::span<float> out) const {
  const std::size_t count = std::min(out.size(), static_cast<std::size_t>(n_));
  for (std::size_t i = 0; i < count; ++i) out[i] = publishedAC_[i].load(kRelaxed);
}
