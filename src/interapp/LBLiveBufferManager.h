#pragma once
// Keeps just enough live audio queued to ride out jitter, and no more.
//
// On every render cycle the manager decides, once, whether the owner's
// queue is still filling (priming: the owner's render is told so and what
// it gives passes through), whether to play, or whether to skip audio that
// has piled up, hiding the cut with a crossfade of at most 512 frames. The
// amount kept queued beyond the request (the buffer length) starts at the
// default and grows by the shortfall of every underrun, at once, up to the
// maximum: the owner repairs the gap and the late audio plays after it, so
// the delay has grown by that much anyway. Only a lasting pile-up is
// skipped: the least surplus of about the last ten seconds more than 512
// frames beyond the length; bursts that lift the surplus for a moment are
// no pile-up. The length shrinks by 256 frames at most every three seconds
// while that least surplus stays above 512 frames, but not within 30 s of
// an underrun, down to the minimum. Half a second without queued audio
// starts all over. Every break the manager makes in the audio (underruns,
// skips, crossfades) is counted.
//
// The manager stores no audio: the owner's render callback pulls frames
// from its queue and its peek callback says how many are queued and when
// the first of them plays. Durations are measured in ticks of the host
// clock.
//
// Threads: made, reformatted and destroyed on the main thread, which also
// calls reset and the three length setters. LBLiveBufferManagerRender and
// the two readers run on the audio thread and neither lock, allocate, log
// nor wait. The crossing values are atomics (see the members); a reset
// always wins over the audio thread's bookkeeping, which clears the
// adaptive state itself at its next cycle.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/Types.h"
#include "interapp/LBLiveAudioCounts.h"

class AGFloatConverter;

// Audio thread: delivers up to *ioFrames frames into `bufferList` (null:
// consumes and discards them) and sets *ioFrames to what it delivered.
// `priming` is set while the manager holds the queue back.
using LBLiveBufferManagerRenderCallback = void (*)(void* source, UInt32* ioFrames, AudioBufferList* bufferList,
                                                   bool priming, void* userInfo);
// Audio thread: frames queued, and the time stamp of the first of them.
using LBLiveBufferManagerPeekCallback = UInt32 (*)(AudioTimeStamp* timestamp, void* userInfo);

class LBLiveBufferManager {
 public:
  // The longest crossfade over a skip.
  static constexpr UInt32 kMaxFadeFrames = 512;
  // Decisions of a time slice besides play (0) and skip N (anything else).
  static constexpr UInt32 kUndecided = 2147483646;
  static constexpr UInt32 kPriming = 2147483647;

  // The format must be linear PCM (a caller error stops the process).
  LBLiveBufferManager(const AudioStreamBasicDescription& clientFormat, LBLiveBufferManagerRenderCallback renderCallback,
                      LBLiveBufferManagerPeekCallback peekCallback, void* userInfo);
  ~LBLiveBufferManager();
  LBLiveBufferManager(const LBLiveBufferManager&) = delete;
  LBLiveBufferManager& operator=(const LBLiveBufferManager&) = delete;

  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  // Resets and rebuilds the converter (and the crossfade space when the
  // channel count changes); never while the audio thread renders.
  void setClientFormat(const AudioStreamBasicDescription& format);
  AGFloatConverter* floatConverter() const { return floatConverter_.get(); }

  // Starts over at the next render cycle: the adaptive state is cleared
  // there and the queue primes to the default length.
  void reset();

  // Seconds. The default applies from the next start-over (at once while
  // nothing is being transmitted); minimum and maximum at the next change
  // of the length.
  double defaultBufferLength() const { return defaultBufferLength_.load(std::memory_order_relaxed); }
  void setDefaultBufferLength(double seconds);
  double minimumBufferLength() const { return minimumBufferLength_.load(std::memory_order_relaxed); }
  void setMinimumBufferLength(double seconds) { minimumBufferLength_.store(seconds, std::memory_order_relaxed); }
  double maximumBufferLength() const { return maximumBufferLength_.load(std::memory_order_relaxed); }
  void setMaximumBufferLength(double seconds) { maximumBufferLength_.store(seconds, std::memory_order_relaxed); }

  // Any thread: the underruns, skips and crossfades so far.
  LBLiveAudioCounts counts() const;

 private:
  friend void LBLiveBufferManagerRender(LBLiveBufferManager*, AudioBufferList*, UInt32*, AudioTimeStamp*);
  friend UInt32 LBLiveBufferManagerGetBufferLength(LBLiveBufferManager*);
  friend uint64_t LBLiveBufferManagerGetAverageLatency(LBLiveBufferManager*);
  struct Realtime;

  static constexpr int kHistorySeconds = 10;
  static constexpr int kFillCountCycles = 10;

  int32_t framesOf(double seconds) const { return int32_t(seconds * clientFormat_.mSampleRate); }

  LBLiveBufferManagerRenderCallback renderCallback_;
  LBLiveBufferManagerPeekCallback peekCallback_;
  void* callbackUserinfo_;

  // Target surplus in frames. Written by the audio thread, and by the main
  // thread while nothing is transmitted; a lone value: relaxed.
  std::atomic<int32_t> bufferLength_{0};
  // The last cycle that found audio queued; 0: not transmitting. The main
  // thread's reset stores 0, the audio thread writes only by compare-and-
  // swap against what it read, so a reset in between is never overwritten.
  // A lone value whose modification order decides: relaxed.
  std::atomic<uint64_t> lastTransmissionTime_{0};
  // The decision of the current time slice. The main thread's reset marks
  // it undecided; a lone value: relaxed.
  std::atomic<UInt32> currentSliceFramesToSkip_{kUndecided};
  // Lengths in seconds; the audio thread reads them as lone values.
  std::atomic<double> defaultBufferLength_{0.03};
  std::atomic<double> minimumBufferLength_{0.01};
  std::atomic<double> maximumBufferLength_{0.04};

  // Audio thread only.
  uint64_t lastBufferLengthAdjustTime_ = 0;
  float lowWaterMarkHistory_[kHistorySeconds] = {};  // least surplus of each second
  int lowWaterMarkHistoryHead_ = 0;
  uint64_t lowWaterMarkLastSecondRecordStartTime_ = 0;
  float lowWaterMarkLastSecondRecord_ = 0;
  float lowWaterMark_ = 0;
  bool filledBuffer_ = false;
  UInt32 bufferFillCountRecord_[kFillCountCycles] = {};
  int bufferFillCountRecordHead_ = 0;
  uint64_t lastUnderrunTime_ = 0;
  bool regrowing_ = false;  // priming after an underrun: the length follows the queue
  AudioTimeStamp currentSliceAudioTimestamp_{};

  // Written by the audio thread only (LBCount), read by any.
  std::atomic<uint64_t> underruns_{0}, skips_{0}, skippedFrames_{0}, crossfades_{0};

  // Crossfade space, made with the format: per channel 512 floats of the
  // audio fading out, then per channel 512 of the audio fading in.
  std::unique_ptr<float[]> scratchStorage_;
  std::unique_ptr<float*[]> scratchBuffer_;
  std::unique_ptr<AGFloatConverter> floatConverter_;
  AudioStreamBasicDescription clientFormat_{};
};

// Audio thread: one render cycle of up to *ioFrames frames (set to what was
// delivered) into the caller's list, whose buffers' byte sizes give their
// capacity and on return the frames delivered. `outTimestamp` (optional)
// receives the time of the first delivered frame.
void LBLiveBufferManagerRender(LBLiveBufferManager* manager, AudioBufferList* bufferList, UInt32* ioFrames,
                               AudioTimeStamp* outTimestamp);
// Audio thread: the current buffer length in frames; a source with less
// queued is not yet ready.
UInt32 LBLiveBufferManagerGetBufferLength(LBLiveBufferManager* manager);
// Audio thread: host ticks of audio queued, averaged over the last ten
// cycles.
uint64_t LBLiveBufferManagerGetAverageLatency(LBLiveBufferManager* manager);
