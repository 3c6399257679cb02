#pragma once
// A look-ahead peak limiter on non-interleaved float audio. Audio is queued
// and taken out `attack` frames later, so the limiter has seen that far
// ahead: it ramps the gain down over `attack` frames before a frame at or
// above `level` arrives, so that the frame comes out at `level`, holds the
// gain while loud frames keep coming within `hold` frames, then ramps it
// back to unity over `decay` frames. No sample leaves above `level`: the
// earliest loud frame of any channel triggers, a louder frame during hold
// is the first one above the held trigger (not the loudest), a trigger at
// the current position stays pending until the attack has reached it, and
// the gain at a trigger is rounded down so that the product stays at or
// below the level.
//
// Threads: the constructor and destructor run on the main thread;
// AGLimiterEnqueue on one producer thread and AGLimiterDequeue and
// AGLimiterFillCount on one consumer thread (the audio thread in the
// filter), allocation- and lock-free. The settings are relaxed atomics the
// main thread may change at any time, each read as a lone value.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"

class AGLimiter {
 public:
  enum State : int { Idle = 0, Attack = 1, Hold = 2, Decay = 3 };

  // Frames the ring holds per channel.
  static constexpr UInt32 kQueueFrames = 22050;
  // The most channels a limiter handles.
  static constexpr UInt32 kMaxChannels = 64;

  AGLimiter(uint64_t numberOfChannels, float sampleRate);
  ~AGLimiter();
  AGLimiter(const AGLimiter&) = delete;
  AGLimiter& operator=(const AGLimiter&) = delete;

  // Frame counts, whatever the sample rate. Attack is also the look-ahead.
  UInt32 hold() const { return hold_.load(std::memory_order_relaxed); }
  void setHold(UInt32 frames) { hold_.store(frames, std::memory_order_relaxed); }
  UInt32 attack() const { return attack_.load(std::memory_order_relaxed); }
  void setAttack(UInt32 frames) { attack_.store(frames, std::memory_order_relaxed); }
  UInt32 decay() const { return decay_.load(std::memory_order_relaxed); }
  void setDecay(UInt32 frames) { decay_.store(frames, std::memory_order_relaxed); }
  // Both the trigger threshold and the peak the gain aims at.
  float level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(float level) { level_.store(level, std::memory_order_relaxed); }

  // The float format of the queued audio.
  const AudioStreamBasicDescription& audioDescription() const { return audioDescription_; }
  UInt32 numberOfChannels() const { return audioDescription_.mChannelsPerFrame; }
  // The gain applied to the last frame taken out (consumer thread).
  float gain() const { return gain_; }
  State state() const { return State(state_); }

 private:
  friend bool AGLimiterEnqueue(AGLimiter*, float* const*, UInt32, const AudioTimeStamp*);
  friend void AGLimiterDequeue(AGLimiter*, float* const*, UInt32*, AudioTimeStamp*);
  friend UInt32 AGLimiterFillCount(AGLimiter*, AudioTimeStamp*, UInt32*);

  struct Found {
    int64_t position = 0;
    float magnitude = 0.0f;
  };
  struct Segment;
  // Calls `visit(segment, from, to)` with the part of [start, end) in each
  // run of frames ahead: first the rest of the frames just dequeued, then
  // each queued block; stops when `visit` answers false.
  template <typename Visit>
  void scan(float* const* current, int64_t currentFrames, int64_t start, int64_t end, Visit&& visit);
  // The earliest frame in [start, start + length) whose magnitude in any
  // channel is at or above `threshold` (above it when `strictly`), with the
  // largest magnitude of that frame.
  bool findFirst(float* const* current, int64_t currentFrames, int64_t start, int64_t length, float threshold,
                 bool strictly, Found* found);
  // The loudest frame in [start, start + length); the earliest of equals.
  Found findPeak(float* const* current, int64_t currentFrames, int64_t start, int64_t length);
  void ramp(float* const* audio, int64_t position, int64_t n, float target, int64_t over);
  // One step of the state machine over the `remaining` frames `audio`
  // points at; the frames it handled.
  int64_t step(float* const* audio, int64_t remaining);

  RBCircularBuffer buffer_;
  AudioStreamBasicDescription audioDescription_{};
  // Buffer lists over the caller's arrays, made once for the channel count:
  // one for the producer, one for the consumer.
  std::unique_ptr<std::byte[]> listStorage_;
  AudioBufferList* enqueueList_ = nullptr;
  AudioBufferList* dequeueList_ = nullptr;

  // Consumer thread.
  float gain_ = 1.0f;
  int state_ = Idle;
  int64_t framesSinceLastTrigger_ = INT32_MAX;
  int64_t framesToNextTrigger_ = INT32_MAX;
  float triggerValue_ = 0.0f;

  std::atomic<UInt32> hold_{22050};
  std::atomic<UInt32> attack_{2048};
  std::atomic<UInt32> decay_{44100};
  std::atomic<float> level_{0.2f};
};

// Producer: queues `frames` frames of every channel; false (nothing queued)
// when the ring has no room.
bool AGLimiterEnqueue(AGLimiter* limiter, float* const* buffers, UInt32 frames, const AudioTimeStamp* timestamp);
// Consumer: takes up to *ioFrames limited frames, always leaving `attack`
// frames queued; *ioFrames becomes the count taken.
void AGLimiterDequeue(AGLimiter* limiter, float* const* buffers, UInt32* ioFrames, AudioTimeStamp* timestamp);
// Consumer: frames that can be taken now (queued beyond `attack`); the outs
// get the oldest queued time stamp (zeroed when empty) and the total queued.
UInt32 AGLimiterFillCount(AGLimiter* limiter, AudioTimeStamp* timestamp, UInt32* totalFrames);
