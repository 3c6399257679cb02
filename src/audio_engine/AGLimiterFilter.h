#pragma once
// Puts a look-ahead limiter into the audio graph: converts the producer's
// audio to float, runs it through the limiter and back. The output is the
// input delayed by exactly `attack` frames: the limiter starts out holding
// that much silence, so every block comes out whole.
//
// Threads: settings and format changes on the main thread. A format or
// attack change builds a new limiter (primed with silence), converter and
// scratch arrays aside and publishes them with one pointer store inside a
// synchronous exchange, so the audio thread never sees a mixture; the old
// ones go to the controller's render retirement, since a caller that served
// a stalled exchange itself returns while a cycle may still use them.

#include <atomic>
#include <memory>

#include "audio_engine/AGAudioFilter.h"

class AGFloatConverter;
class AGLimiter;

class AGLimiterFilter final : public AGAudioFilter {
 public:
  // Frames one call may carry.
  static constexpr UInt32 kScratchFrames = 8192;

  explicit AGLimiterFilter(AGAudioController* audioController);
  ~AGLimiterFilter() override;
  AGLimiterFilter(const AGLimiterFilter&) = delete;
  AGLimiterFilter& operator=(const AGLimiterFilter&) = delete;

  AGAudioFilterCallback filterCallback() const override { return &filter; }

  // A new format starts a new limiter with the default settings.
  const AudioStreamBasicDescription& clientFormat() const;
  void setClientFormat(const AudioStreamBasicDescription& format);

  UInt32 hold() const;
  void setHold(UInt32 frames);
  UInt32 attack() const;
  // Changes the delay too: starts a new limiter with the other settings kept.
  void setAttack(UInt32 frames);
  UInt32 decay() const;
  void setDecay(UInt32 frames);
  float level() const;
  void setLevel(float level);

  AGLimiter* limiter() const;
  AGFloatConverter* floatConverter() const;
  AGAudioController* audioController() const { return audioController_; }

 private:
  struct Parts;

  static OSStatus filter(AGAudioFilter* filter, AGAudioController* controller, AGAudioFilterProducer producer,
                         void* producerToken, const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  void swapIn(std::unique_ptr<Parts> parts);

  AGAudioController* audioController_;
  std::unique_ptr<Parts> parts_;  // main thread: owns what `live_` points at
  // The audio thread loads it once per call, before pulling its input.
  // seq_cst on both sides: the store before the retirement's read of the
  // render epoch, the load after the cycle's entry into it.
  std::atomic<Parts*> live_{nullptr};
};
