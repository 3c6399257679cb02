#pragma once
// A downward expander (noise gate) for 16-bit non-interleaved audio. While
// the block peak stays at or below the threshold the audio is scaled by the
// ratio (0 silences it); a louder block opens the gain to unity over the
// attack time, and once the peak falls below the lower release threshold
// (hysteresis) it closes again over the decay time. Thresholds and peaks are
// in 16-bit sample units (full scale 32767). It can calibrate its threshold
// from two seconds of background noise.
//
// Threads: the setters, calibration start and format changes run on the
// main thread; the filter callback on the audio thread reads the settings
// as relaxed atomics (each a lone value). The gate's state and multiplier
// belong to the audio thread. A format change builds the new buffers aside,
// publishes them with one pointer store inside a synchronous exchange and
// hands the old ones to the controller's render retirement.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio_engine/AGAudioFilter.h"

class AGFloatConverter;

class AGExpanderFilter final : public AGAudioFilter {
 public:
  // Frames one call may carry.
  static constexpr UInt32 kScratchFrames = 8192;
  // The calibrated threshold never exceeds this many sample units.
  static constexpr int kMaxCalibratedThreshold = 10361;

  enum State : int { Closed = 0, Opening = 1, Open = 2, Closing = 3 };

  // The controller's format, a -13 dB threshold and preset 2.
  explicit AGExpanderFilter(AGAudioController* audioController);
  ~AGExpanderFilter() override;
  AGExpanderFilter(const AGExpanderFilter&) = delete;
  AGExpanderFilter& operator=(const AGExpanderFilter&) = delete;

  AGAudioFilterCallback filterCallback() const override { return &filter; }

  // Decibels of full-scale power. The release threshold lies the hysteresis
  // below. Levels beyond the 16-bit fields saturate at 65535.
  void setThreshold(double dB);
  // In preset 0 (which compares at a tenth of the stored level) the stored
  // level plus 10 dB, at most -5 dB.
  double threshold() const;
  void setHysteresis(double dB);
  double hysteresis() const { return hysteresisDB_; }
  void setRatio(float ratio);
  float ratio() const { return ratio_.load(std::memory_order_relaxed); }
  // Seconds.
  void setAttack(double seconds);
  double attack() const { return attack_.load(std::memory_order_relaxed); }
  void setDecay(double seconds);
  double decay() const { return decay_.load(std::memory_order_relaxed); }

  // 0, 1 or 2 (see the source); other numbers are only stored. Settings
  // made one by one leave -1.
  void assignPreset(int preset);
  int preset() const { return preset_; }

  // The thresholds in sample units.
  uint16_t thresholdLevel() const { return threshold_.load(std::memory_order_relaxed); }
  uint16_t offThresholdLevel() const { return offThreshold_.load(std::memory_order_relaxed); }

  // Watches the peak for two seconds of host time, then sets the threshold
  // just above the loudest block and calls `completion` on the main thread.
  void startCalibratingWithCompletionBlock(std::function<void()> completion);

  const AudioStreamBasicDescription& clientFormat() const;
  void setClientFormat(const AudioStreamBasicDescription& format);
  AGFloatConverter* floatConverter() const;

  // Level (sample units, saturating) of a decibel figure and back.
  static uint16_t levelFromDecibels(double dB);
  static double decibelsFromLevel(uint16_t level);

 private:
  // What a format change replaces as a whole.
  struct Buffers;

  static OSStatus filter(AGAudioFilter* filter, AGAudioController* controller, AGAudioFilterProducer producer,
                         void* producerToken, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static void calibrationFinished(AGAudioController* controller, void* userInfo, int32_t length);
  void finishCalibration();
  // Ramps every channel's first n frames from the current gain by `step`.
  void ramp(Buffers& buffers, UInt32 channels, UInt32 n, float step);
  static void scaleAll(Buffers& buffers, UInt32 channels, UInt32 from, UInt32 frames, float gain);

  AGAudioController* audioController_;
  std::unique_ptr<Buffers> buffers_;  // main thread: owns what `live_` points at
  // The audio thread loads it once per call, before pulling its input.
  // seq_cst on both sides: the store before the retirement's read of the
  // render epoch, the load after the cycle's entry into it.
  std::atomic<Buffers*> live_{nullptr};

  std::atomic<uint16_t> threshold_{0};
  std::atomic<uint16_t> offThreshold_{0};
  std::atomic<double> thresholdOffset_{1.0};
  double hysteresisDB_ = 0.0;
  int preset_ = -1;
  std::atomic<float> ratio_{0.0f};
  std::atomic<double> attack_{0.0};
  std::atomic<double> decay_{0.0};

  // Audio thread.
  float multiplier_ = 0.0f;
  int state_ = Closed;

  // The start is stored (release) after the maximum was reset, so the audio
  // thread that sees it (acquire) sees the reset too. 0: not calibrating.
  std::atomic<int> calibrationMaxValue_{0};
  std::atomic<uint64_t> calibrationStartTime_{0};
  std::function<void()> calibrateCompletionBlock_;
  uint64_t serial_;
};
