#pragma once
// A queue between a producer that receives time-stamped audio over an
// unreliable path and a real-time consumer that needs a continuous stream.
//
// The producer enqueues buffer lists with their time stamps; the consumer
// dequeues any number of frames aligned to a running next time stamp. Where
// audio is missing, late or runs out, live audio fades out over 128 frames,
// the gap is filled with a stretch of the buffer's own recent output chosen
// by correlation (the repair), which fades to silence within half a second,
// and live audio fades back in over 128 frames when it returns. 128 frames
// of live audio are always kept queued, so a fade-out has material.
//
// Threads: the object is made, reformatted and destroyed on the main thread
// while no audio flows. One producer thread calls LBRepairingBufferEnqueue;
// one consumer thread (the audio thread) calls the dequeue, the peek, the
// reset and the priming setter. None of these functions locks, allocates,
// logs or waits: the queue is a one-producer, one-consumer ring and the two
// flags that cross threads are atomics (see the members).

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"
#include "interapp/LBLiveAudioCounts.h"

class AGFloatConverter;

class LBRepairingBuffer {
 public:
  // Frames always left queued, and the length of every live fade.
  static constexpr UInt32 kReserveFrames = 128;
  // Frames of output kept for finding repairs.
  static constexpr UInt32 kHistoryFrames = 4096;
  // The longest piece a dequeue builds at once.
  static constexpr UInt32 kPieceFrames = 8192;
  // A sample-time step larger than this between enqueues resets the buffer.
  static constexpr double kTimeJumpFrames = 8192;

  // The format must be linear PCM; a caller error stops the process.
  explicit LBRepairingBuffer(const AudioStreamBasicDescription& clientFormat);
  ~LBRepairingBuffer();
  LBRepairingBuffer(const LBRepairingBuffer&) = delete;
  LBRepairingBuffer& operator=(const LBRepairingBuffer&) = delete;

  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  // Rebuilds every working buffer for the format (nothing when it is the
  // same, byte for byte); only while no audio flows.
  void setClientFormat(const AudioStreamBasicDescription& format);
  AGFloatConverter* floatConverter() const { return floatConverter_.get(); }

  // Any thread: the repairs and live fades so far.
  LBLiveAudioCounts counts() const;

 private:
  friend bool LBRepairingBufferEnqueue(LBRepairingBuffer*, const AudioBufferList*, UInt32, const AudioTimeStamp*);
  friend void LBRepairingBufferDequeue(LBRepairingBuffer*, AudioBufferList*, UInt32*, AudioTimeStamp*);
  friend UInt32 LBRepairingBufferPeek(LBRepairingBuffer*, AudioTimeStamp*);
  friend void LBRepairingBufferReset(LBRepairingBuffer*);
  friend void LBRepairingBufferSetPriming(LBRepairingBuffer*, bool);
  friend bool LBRepairingBufferIsReceivingAudio(LBRepairingBuffer*);
  struct Dequeue;

  void release();
  UInt32 availableLiveFrames(AudioTimeStamp* timestamp);
  void appendHistory(float* const* channels, UInt32 frames);
  void findMatch();

  AudioStreamBasicDescription clientFormat_{};
  UInt32 channels_ = 0;
  UInt32 listBuffers_ = 0;  // buffers of a list in the client format

  // Per channel: the last kHistoryFrames frames produced, as floats. Owned
  // by the consumer.
  std::unique_ptr<RBCircularBuffer[]> history_;
  // The queue of enqueued blocks in the client format.
  RBCircularBuffer queue_{};

  // Consumer state.
  AudioTimeStamp nextTimestamp_{};
  bool priming_ = false;
  bool silent_ = true;
  float liveAudioGain_ = 0;
  const float** matchedAudio_ = nullptr;  // per channel, inside the history
  int32_t matchedAudioLength_ = 0;
  int32_t matchedAudioPosition_ = 0;
  float matchedAudioGain_ = 0;
  UInt32 overlapBlockLength_ = 0;
  UInt32 overlapBlockPosition_ = 0;
  // Whether the repair fades in under the overlap block: when both start
  // together, not when live audio that came back briefly fades out over a
  // repair still playing (that would cut the repair to nothing at once).
  bool overlapFadesRepairIn_ = true;

  // Whether the last piece filled a gap (consumer), so that a repair is
  // counted once however many pieces it takes.
  bool repairing_ = false;
  // Written by the consumer only (LBCount), read by any thread.
  std::atomic<uint64_t> repairs_{0}, repairedFrames_{0}, crossfades_{0};

  // Producer state.
  AudioTimeStamp lastEnqueuedTimestamp_{};

  // Set by the producer when it saw a time jump, cleared by the consumer
  // after it reset: the producer refuses audio while it is set. Release on
  // the consumer's clear so that the reset's emptying of the queue comes
  // before the producer's next write; acquire on both loads.
  std::atomic<bool> shouldResetNextDequeue_{false};
  // Set by the producer on every enqueue, cleared by the consumer when the
  // buffer falls silent or resets. A lone flag: relaxed.
  std::atomic<bool> receivingAudio_{false};

  // Working memory, made with the format.
  std::unique_ptr<float[]> scratchStorage_;   // 2 × channels × kPieceFrames
  std::unique_ptr<float*[]> pieceChannels_;   // first half: the piece being built
  std::unique_ptr<float*[]> liveChannels_;    // second half: live audio as float
  std::unique_ptr<float[]> overlapStorage_;   // channels × kReserveFrames
  std::unique_ptr<float*[]> overlapChannels_;
  std::unique_ptr<std::byte[]> scratchListStorage_;
  AudioBufferList* scratchList_ = nullptr;    // kPieceFrames frames in the client format
  std::unique_ptr<std::byte[]> scratchDataStorage_;
  std::unique_ptr<std::byte[]> viewListStorage_;
  AudioBufferList* viewList_ = nullptr;       // the caller's list from an offset on
  std::unique_ptr<AGFloatConverter> floatConverter_;
};

// Producer: queues `frames` frames of `bufferList` stamped `timestamp`,
// whose sample time must be valid (a caller error otherwise). Audio not
// newer than the last accepted, audio after a time jump, and audio while a
// reset is due are dropped with YES; NO only when the queue has no room.
bool LBRepairingBufferEnqueue(LBRepairingBuffer* buffer, const AudioBufferList* bufferList, UInt32 frames,
                              const AudioTimeStamp* timestamp);
// Consumer: fills *frames frames of `bufferList` (null: the audio is
// consumed and discarded) and sets every buffer's byte size to match;
// `outTimestamp` (optional) receives the time of the last piece built.
void LBRepairingBufferDequeue(LBRepairingBuffer* buffer, AudioBufferList* bufferList, UInt32* frames,
                              AudioTimeStamp* outTimestamp);
// Consumer: frames that can be dequeued as live audio without touching the
// reserve; `outTimestamp` (optional) receives the next time stamp, or the
// first queued one while there is none.
UInt32 LBRepairingBufferPeek(LBRepairingBuffer* buffer, AudioTimeStamp* outTimestamp);
// Consumer (or while idle): drops queue and history and falls silent.
void LBRepairingBufferReset(LBRepairingBuffer* buffer);
// Consumer: while priming, at most live gain × 128 frames count as queued,
// so live audio does not start and playing live audio fades out.
void LBRepairingBufferSetPriming(LBRepairingBuffer* buffer, bool priming);
// Either thread: whether audio was enqueued since the buffer last fell
// silent or reset.
bool LBRepairingBufferIsReceivingAudio(LBRepairingBuffer* buffer);
