#pragma once
// The tuner's controller, one per process.
//
// It is the audio engine's input receiver: every captured block goes to the
// pitch detector on the audio thread. Every 10 ms a timer on the main thread
// reads the detector's latest frequency and variance, resolves the frequency
// against the tuner settings' frequency map, scores the reading (input peak
// level in dB + 24, plus 100 / variance) and publishes it as result() when it
// names a note and the score exceeds the threshold, posting
// kEvTunerListening. While A4 learning is on, the tick instead looks for
// six readings in 390..490 Hz within 0.5 Hz of each other at a peak level
// above -20 dB, posting kEvA4Detecting every tick and
// kEvA4DetectingFinished when it has them.
//
// It also follows audio-route changes (kEvTunerUseMic, kEvTunerUseLineIn),
// routes playback to the speaker, and answers the input levels. Everything
// but the receiver function runs on the main thread.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_engine/AGAudioReceiver.h"
#include "foundation/Value.h"
#include "tuner/TuningRST.h"

// What the tuner posts on the main thread; the tuner is the object of the
// first three, the route notifications have none.
inline constexpr const char* kEvTunerListening = "kEvTunerListening";
inline constexpr const char* kEvA4Detecting = "kEvA4Detecting";
inline constexpr const char* kEvA4DetectingFinished = "kEvA4DetectingFinished";
inline constexpr const char* kEvTunerUseMic = "kEvTunerUseMic";
inline constexpr const char* kEvTunerUseLineIn = "kEvTunerUseLineIn";

class AGAudioController;
class FFTListener;
class KOVTunerSettings;
namespace plat {
class Timer;
struct AudioSessionChange;
}  // namespace plat

class KOVTunerUtils final : public AGAudioReceiver {
 public:
  // The detector as the tuner sees it.
  class Detector {
   public:
    virtual ~Detector() = default;
    virtual bool isListening() const = 0;
    virtual void setIsListening(bool on) = 0;
    // Hz: -1 without a pitch, 0 before the first analysis.
    virtual float freqResult() const = 0;
    // Hz^2: how far the recent raw estimates spread.
    virtual float resultVariance() const = 0;
    // Base lengths of the detector's second (linear) and first (median) filter.
    virtual void setFilterBases(float linear, float median) = 0;
    // Audio thread: one captured block of 16-bit mono samples.
    virtual void processAudioData(UInt32 frames, const AudioBufferList* data) = 0;
    // The analysis window's length N; 0 for a detector that hands out no
    // arrays (the defaults below).
    virtual int32_t bufferSize() const { return 0; }
    // Copies of the last analysis: N/2 power bins of sampleRate / N Hz, and
    // N autocorrelation lags.
    virtual void disDataFFT(std::span<float> out) const { (void)out; }
    virtual void disDataAC(std::span<float> out) const { (void)out; }
    // The detector's 16-bit sample array.
    virtual std::span<const int16_t> sampleBuffer() const { return {}; }
  };

  // The engine's input meter: average power and peak-hold level in dB.
  class Meter {
   public:
    virtual ~Meter() = default;
    virtual void inputLevels(float* averagePower, float* peakHoldLevel) = 0;
  };

  // An FFTListener as the tuner's detector.
  class ListenerDetector final : public Detector {
   public:
    explicit ListenerDetector(FFTListener& listener) : listener_(listener) {}
    bool isListening() const override;
    void setIsListening(bool on) override;
    float freqResult() const override;
    float resultVariance() const override;
    void setFilterBases(float linear, float median) override;
    void processAudioData(UInt32 frames, const AudioBufferList* data) override;
    int32_t bufferSize() const override;
    void disDataFFT(std::span<float> out) const override;
    void disDataAC(std::span<float> out) const override;
    std::span<const int16_t> sampleBuffer() const override;

   private:
    FFTListener& listener_;
  };

  // The tuner of the process, created on first call (main thread): the
  // shared settings, the shared detector, and the sound engine's main audio
  // controller, which this creates and starts.
  static KOVTunerUtils& sharedTunerUtils();
  // The same, for registering with the controller; it owns nothing.
  static std::shared_ptr<KOVTunerUtils> sharedTunerUtilsPointer();

  // A tuner of its own: switches the detector on, sets the filter bases,
  // loads the temperament table, listens for route changes, routes playback
  // to the speaker and schedules the tick on the calling thread's run loop.
  // The settings, detector and meter must outlive it.
  KOVTunerUtils(KOVTunerSettings& settings, Detector& detector, Meter& meter);
  ~KOVTunerUtils() override;
  KOVTunerUtils(const KOVTunerUtils&) = delete;
  KOVTunerUtils& operator=(const KOVTunerUtils&) = delete;

  AGAudioReceiverCallback receiverCallback() const override;

  // One tick of the tuner loop.
  void runLoop();
  // One learning reading: frequency and power (peak dB + 24, at least 0).
  void detectingA4(float freq, int32_t power);

  // The last published result (all zero until the first).
  TuningRST result() const { return result_; }
  // The result of the last learning tick; its freq is the learnt A4.
  TuningRST resultOfLearning() const { return resultOfLearning_; }
  bool learning() const { return learning_; }
  void setLearning(bool on) { learning_ = on; }

  // The score of the last tick and the threshold it must exceed.
  float resultVariance() const { return resultVariance_; }
  void setResultVariance(float v) { resultVariance_ = v; }
  float resultVarianceThreshold() const { return resultVarianceThreshold_; }
  void setResultVarianceThreshold(float v) { resultVarianceThreshold_ = v; }
  // How many of the last ten results named the same note, 0..1.
  float resultConsistency() const { return resultConsistency_; }

  // dB of the engine's input meter; 0 while the detector is not listening.
  float averagePower() const;
  float peakHoldLevel() const;

  // Damping: the detector's filter bases become 40 s and 60 s, truncated.
  float fftFilterSize() const { return fftFilterSize_; }
  void setFftFilterSize(float s);

  // The bundle's temperament table (null when it cannot be read).
  void loadTemperaments();
  const plat::Value& listTemperament() const { return listTemperament_; }
  void setListTemperament(plat::Value table) { listTemperament_ = std::move(table); }

  // The detector's arrays for the spectrum tiles (main thread): the power
  // spectrum of its last analysis (N/2 bins, bin k at k * 44100 / N Hz) and
  // its autocorrelation (N lags), copied from the detector at each call into
  // arrays of the tuner, so a call allocates nothing; the views stay valid
  // until the next call. Empty for a detector that hands out none. The audio
  // thread may analyse during the copy, so one copy may mix two analyses.
  std::span<const float> disDataFFT();
  std::span<const float> disDataAC();
  std::span<const int16_t> sampleBuffer() const { return detector_.sampleBuffer(); }

  // 16-bit signed packed mono at the detector's 44100 Hz.
  AudioStreamBasicDescription audioDescription() const;

  KOVTunerSettings& settings() const { return settings_; }
  // The controller the shared tuner listens to; null for a tuner of its own.
  AGAudioController* audioController() const { return audioController_; }
  void setAudioController(AGAudioController* controller) { audioController_ = controller; }
  plat::Timer* timer() const { return timer_.get(); }

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController* controller, void* source,
                      const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static void routeChanged(void* userData, const plat::AudioSessionChange& change);
  void resetHistory();

  KOVTunerSettings& settings_;
  Detector& detector_;
  Meter& meter_;
  AGAudioController* audioController_ = nullptr;
  std::shared_ptr<plat::Timer> timer_;

  TuningRST result_{};
  TuningRST resultOfLearning_{};
  bool learning_ = false;
  float resultVariance_ = 0.0f;
  float resultVarianceThreshold_ = 24.0f;
  float resultConsistency_ = 0.0f;
  float fftFilterSize_ = 0.5f;
  plat::Value listTemperament_;
  // Newest first.
  std::array<float, 5> aHistory_{};
  // Sized by the constructor from the detector's window.
  std::vector<float> fft_, ac_;
};
