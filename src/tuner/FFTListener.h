#pragma once
// The pitch detector and its tracking filters.
//
// The tuner's input receiver hands every captured block of 16-bit mono
// samples to processAudioData() on the audio thread. The detector slides the
// block into a window of getKBufferSize() samples and, once the window is
// full and the block passes the noise gate, analyses it in the same call: a
// power spectrum of the raw window, an autocorrelation of a centre-clipped
// copy, a period estimate from the autocorrelation with octave checks, a
// refinement of it on the spectrum, and a rule that picks one. The pick goes
// through two median filters in series; the outcome is published for the
// main thread:
//   freqResult()      Hz; -1 when there is no pitch, 0 before the first analysis
//   resultVariance()  Hz^2, how steady the recent raw estimates are
//   disDataFFT()      the power spectrum of the last analysis (bins of sampleRate / N Hz)
//   disDataAC()       its normalised autocorrelation
//   partialResult()   smoothed harmonics 1..8, once harmonic tracking is on
// All of them are read without a lock; see the members for memory orders.
//
// Intake and analysis allocate nothing and take no lock: every buffer and
// both transform plans are made by the constructor.
//
// The window length and the filter settings are class-wide (one set for the
// process). The filter sizes in use follow the base lengths and the length
// of the blocks received.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dsp/RealFFT.h"

struct AudioBufferList;

class FFTListener {
 public:
  static constexpr int kPartialCount = 16;    // slots of a harmonic array
  static constexpr int kTrackedPartials = 8;  // harmonics 1..8 are tracked
  static constexpr int kMedianHistory = 60;   // largest first (median) filter
  static constexpr int kLinearHistory = 40;   // largest second filter
  static constexpr int kSampleBufferLength = 2048;

  // The detector of the process, created on first use (serialised) with the
  // window length set at that time; it lives until the process ends.
  static FFTListener& sharedListener();

  // A detector of its own (tests, tools). The window length must be a power
  // of two from 1024 to 65536; anything else stops the program here.
  FFTListener();
  ~FFTListener();
  FFTListener(const FFTListener&) = delete;
  FFTListener& operator=(const FFTListener&) = delete;

  // --- Class-wide settings -------------------------------------------------
  // Window length N (default 8192); set it before the detector is created.
  static int32_t getKBufferSize();
  static void setKBufferSize(int32_t n);
  // Frames of the last block received.
  static int32_t blockLength();
  // Base lengths of the first (median) and second filter. A value different
  // from the stored base is truncated, stored, and its size recomputed.
  static void setKMedianFilterSize(float base);
  static void setKLinearFilterSize(float base);
  // Recomputes both sizes in use from the bases and the block length.
  static void updateFilterSize();
  // Size in use for a base at the current block length: the base scaled down
  // for longer blocks, at least 1.
  static int32_t getFilterSize(int32_t base);
  // Sizes in use: 1..kMedianHistory and 1..kLinearHistory.
  static int32_t medianFilterSize();
  static int32_t linearFilterSize();

  // --- Audio thread --------------------------------------------------------
  // One block: frames 16-bit signed mono samples in the first buffer of data
  // (never more than its mDataByteSize holds). A block longer than the window
  // leaves its last N samples in it.
  void processAudioData(uint32_t frames, const AudioBufferList* data);
  // Analyses the current window (data is not read); skipped while not listening.
  void getFFTMap(const AudioBufferList* data);
  // Picks the route (free detection or near freqManual) and feeds the tracking.
  void pitchDetecting(float* ac, const float* fft);

  // Estimators. ac is an autocorrelation of N lags (modified in place: its
  // main lobe is cleared), fft a power spectrum of N/2 bins of the last
  // analysed window, whose complex spectrum the refinement also reads.
  // Free estimate: Hz, or -1 when there is no pitch.
  float getFreqWithACFData(float* ac, const float* fft);
  // Near an expected frequency: the refined spectral peak there, or 0.
  float getFreqWithACFData(float* ac, const float* fft, float initialFreq);
  // One harmonic near initialFreq: Hz, or -1 when more than 50 cents away.
  float getPartialWithACFData(float* ac, const float* fft, float initialFreq);
  // Period estimate: Hz, or -1.
  float ACFTracking(float* ac);
  // The period estimate within +-150 cents of initialFreq: Hz, or -1.
  float ACFTrackingWithInitialFreq(float* ac, float initialFreq);
  // Refined strongest bin of the spectrum above DC: Hz, or -1 when it is empty.
  float FFTTracking(const float* fft);
  // Refined strongest bin near freq (bins c-5 .. c+4): Hz, or 0 when none.
  float FFTTrackingAndFreq(const float* fft, float freq);
  // Refined strongest bin in lo..hi: Hz, or 0.
  float FFTTrackingAndHigherBound(const float* fft, int32_t hi, int32_t lo);
  // Fractional bin offset of a peak from its complex neighbours k-1, k, k+1.
  static double quinSecondInterplate(float re0, float re1, float re2, float im0, float im1, float im2);
  static double tau(double x);
  // Chooses between the period estimate fa, the refined peak near it fn and
  // the refined strongest peak fm.
  static float adaptiveDetectWithACFFreq(float fa, float fn, float fm);
  static float adaptiveDetect(float acfFreq, float fftFreq);

  // --- Tracking filters ----------------------------------------------------
  // One raw estimate: updates the histories and the published values.
  void getFinalFreq(float freq) { trackFreq(freq, freq); }
  // kPartialCount harmonic estimates (the first kTrackedPartials are used).
  void getFinalPartials(const float* partials);
  // Median of the n - 1 newest values a[0..n-2] (a[n-1], the oldest, takes no
  // part); n = 1 gives a[0]. n is kept within 1..kMedianHistory.
  static float mid_pred(const float* a, int32_t n);
  static float mid_pred(float a, float b, float c);
  // The centre of the n - 1 newest estimates a[0..n-2] that lie within 60
  // cents of their median: the middle between the highest and the lowest,
  // leaving out an eighth of them on each side. The median itself when none
  // does or it names no pitch.
  static float noteCentre(const float* a, int32_t n, float median);
  // Whether the n - 1 newest estimates lie within 60 cents of their median
  // (all but an eighth of them) and cross from one side of it (beyond 3
  // cents) to the other at least twice: a note played with a vibrato.
  static bool swings(const float* a, int32_t n, float median);
  static float mid_pred(float a, float b, float c, float d, float e);
  static float mid_pred(float a, float b, float c, float d, float e, float f, float g);
  // Sum of (a[i] - v)^2 over n values, divided by n.
  static float getVariance(const float* a, int32_t n, float v);
  // Weighted mean of five values that agree within 0.1 %, else 0.
  static float linear_pred(const float* a, int32_t n);

  // --- Published values (any thread) ---------------------------------------
  float freqResult() const { return freqResult_.load(std::memory_order_acquire); }
  float resultVariance() const { return resultVariance_.load(std::memory_order_acquire); }
  // Harmonics 1..8 in slots 0..7 (the rest 0), once they have been tracked.
  std::optional<std::array<float, kPartialCount>> partialResult() const;
  // Copy up to N values of the last power spectrum (bins above N/2 - 1 are 0)
  // or autocorrelation. A copy taken during an analysis may mix two of them.
  void disDataFFT(std::span<float> out) const;
  void disDataAC(std::span<float> out) const;
  const int16_t* sampleBuffer() const { return sampleBuffer_.get(); }

  // --- Settings of this detector (main thread writes, audio thread reads) --
  int32_t bufferSize() const { return n_; }
  float sampleRate() const { return sampleRate_; }
  bool isListening() const { return isListening_.load(std::memory_order_relaxed); }
  void setIsListening(bool on) { isListening_.store(on, std::memory_order_relaxed); }
  bool isAutoDetect() const { return isAutoDetect_.load(std::memory_order_relaxed); }
  void setIsAutoDetect(bool on) { isAutoDetect_.store(on, std::memory_order_relaxed); }
  float freqManual() const { return freqManual_.load(std::memory_order_relaxed); }
  void setFreqManual(float freq) { freqManual_.store(freq, std::memory_order_relaxed); }
  bool isPartialDetectEnabled() const { return isPartialDetectEnabled_.load(std::memory_order_relaxed); }
  void setIsPartialDetectEnabled(bool on) { isPartialDetectEnabled_.store(on, std::memory_order_relaxed); }
  // Noise gate in units of 10 ln(block energy).
  int32_t thread() const { return thread_.load(std::memory_order_relaxed); }
  void setThread(int32_t level) { thread_.store(level, std::memory_order_relaxed); }
  // Stored only.
  int32_t algorithm() const { return algorithm_; }
  void setAlgorithm(int32_t value) { algorithm_ = value; }
  float filterSize() const { return filterSize_; }
  void setFilterSize(float value) { filterSize_ = value; }
  float mFreq() const { return mFreq_; }
  void setMFreq(float value) { mFreq_ = value; }

 private:
  void setupFFT();
  float refinedPeak(int32_t bin) const;
  // The mean frequency that the last window heard within 60 cents of freq:
  // the centroid of its Hann-windowed power spectrum there.
  float meanFrequencyNear(float freq) const;
  // The same of the pitch freq, read on its strongest partial.
  float meanFrequency(const float* fft, float freq) const;
  // One raw estimate and the window's mean frequency around it.
  void trackFreq(float freq, float meanFreq);
  // The largest power within a bin of freq.
  float powerNear(const float* fft, float freq) const;
  // The power near freq where it is a partial standing out of the spectrum
  // around it, else 0.
  float standingPeak(const float* fft, float freq) const;
  float periodFromPeak(const float* ac, int32_t lobeEnd, int32_t period, float peak) const;
  static int32_t clearMainLobe(float* ac, int32_t n);
  void trackStep(float freq, float* seq, float* lSeq, int32_t medianSize, int32_t linearSize, float* median,
                 float* result) const;
  // A new note began `heard` samples ago: what the filters hold belongs to
  // what came before it. After silence the window's older samples hold
  // nothing else, and a high note that dies away fast is read from its
  // first 93 ms.
  void startNote(int32_t heard, bool afterSilence = false);
  // Publishes "no pitch" without touching the histories.
  void publishNoPitch();
  // One sample through the high-pass in front of the clipped copy.
  float highPass(float x);

  const int32_t n_;
  int32_t log2n_ = 0;
  const float sampleRate_ = 44100.0f;

  // Window and work areas (audio thread only).
  std::unique_ptr<float[]> sampleBufferF_;  // raw window, oldest first
  std::unique_ptr<float[]> sampleBufferP_;  // the same, centre-clipped
  std::unique_ptr<float[]> sampleBufferH_;  // the same without a rumble (high-passed), clipped
  std::unique_ptr<int16_t[]> sampleBuffer_;
  int32_t sampleIndex_ = 0;
  int64_t windowSum_ = 0;  // sum of the raw window's samples
  double offset_ = 0.0;    // the input's offset, around which the copy is clipped
  // High-pass for the second clipped copy (two biquads in series): a rumble
  // below the lowest note decides which samples of the first one pass the
  // clip level. Coefficients b0 b1 b2 a1 a2, states z1 z2.
  double hpCoef_[2][5] = {};
  double hpState_[2][2] = {};
  // Onsets: the power of the last blocks, oldest first, and how many samples
  // must still come before the window holds only the newest note.
  static constexpr int kOnsetBlocks = 8;
  double blockPower_[kOnsetBlocks] = {};
  int32_t untilOwnWindow_ = 0;
  // Samples to come before the note fills the window (after silence the
  // note is read before it does).
  int32_t untilFullNote_ = 0;
  // Whether the note that began last followed silence, and how many of its
  // estimates came from windows that it fills.
  bool afterSilence_ = false;
  int32_t sinceFull_ = 0;
  double loudestSinceOnset_ = 0.0;  // the loudest block's power while the note fills the window
  // Estimates taken into the histories since the last note began; the
  // histories' older entries belong to what came before. Starts full: until
  // a note begins the filters run over their whole lengths.
  int32_t sinceStart_ = kMedianHistory;
  // Whether the last step read a swinging note at its centre.
  bool swinging_ = false;
  // Whether the note that began last has been shown early (its first
  // estimates held still).
  bool shownEarly_ = false;
  // Estimates in a row of another note than the one the filters hold.
  int32_t awayCount_ = 0;
  std::unique_ptr<float[]> aReal_, aImag_, bReal_, bImag_;  // clipped (A) and raw (B) spectra
  std::unique_ptr<plat::RealFFT> fftSetup_, fftSetupF_;
  std::unique_ptr<float[]> power_;  // N values; bins N/2.. stay 0
  std::unique_ptr<float[]> ac_;     // N lags

  // Published copies. Elements are stored and loaded relaxed: a reader wants
  // recent values, not a consistent frame. They are written before
  // freqResult_ is released, so a reader that acquires a frequency sees at
  // least the spectrum it came from.
  std::unique_ptr<std::atomic<float>[]> publishedFFT_;  // N/2 bins
  std::unique_ptr<std::atomic<float>[]> publishedAC_;   // N lags

  // Tracking histories, newest at 0 (audio thread only).
  float freqSeq_[kMedianHistory] = {};
  float meanSeq_[kMedianHistory] = {};  // the windows' mean frequencies, beside freqSeq_
  float lFreqSeq_[kLinearHistory] = {};
  float pFreqSeq_[kPartialCount][kMedianHistory] = {};
  float pLFreqSeq_[kPartialCount][kLinearHistory] = {};

  // Release stores on the audio thread pair with the acquire loads of the
  // readers (see publishedFFT_). The two values are independent: a reader may
  // see the frequency of one step with the variance of the next.
  std::atomic<float> freqResult_{0.0f};
  std::atomic<float> resultVariance_{0.0f};
  // thePFreq_ is written relaxed; partialsTracked_ is released after the
  // first full write, so a reader that acquires it reads tracked values.
  std::atomic<float> thePFreq_[kPartialCount] = {};
  std::atomic<bool> partialsTracked_{false};

  // Independent switches: relaxed, the audio thread picks each up at its
  // next block.
  std::atomic<bool> isListening_{true};
  std::atomic<bool> isAutoDetect_{true};
  std::atomic<float> freqManual_{0.0f};
  std::atomic<bool> isPartialDetectEnabled_{false};
  std::atomic<int32_t> thread_{0};

  int32_t algorithm_ = 0;
  float filterSize_ = 0.0f;
  float mFreq_ = 0.0f;
};
