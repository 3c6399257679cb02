/*
 * Queues timestamped live audio on one side and plays it out on the other, hiding holes by
 * continuing from a similar passage of recently played audio. Enqueue discards stale blocks and
 * flags time jumps; Dequeue works piece by piece, choosing silence, plain live play or a mix of
 * repair, fading tail and returning live audio. The queue and a few atomics join the two sides:
 * Enqueue raises shouldResetNextDequeue_, and the dequeuing side does the clearing. Played pieces
 * also go into the history rings that findMatch searches. setClientFormat frees and rebuilds the
 * storage, so neither side may run meanwhile.
 */
#include "interapp/LBRepairingBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "audio_engine/AGFloatConverter.h"
#include "dsp/VectorOps.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/databus/DBLog.h"
#include "interapp/internal/LBSameFormat.h"
#include "sys/HostTime.h"

namespace {

// 1/128 is exact in binary, so 128 steps up from 0 reach exactly 1.0, the value Dequeue compares
// against before it takes the plain live path.
constexpr float kLiveFadeStep = 1.0f / 128;
constexpr double kGapToleranceFrames = 2.0;
constexpr float kGainFloor = 0.01f;
constexpr UInt32 kCorrelationWindow = 256;
constexpr UInt32 kMinimumMatchHistory = 1280;
constexpr UInt32 kMaximumLags = 4096;
constexpr UInt32 kQueueContiguityFrames = 2;
// The queue gets 65536 bytes for each byte of a frame across all channels: 16-bit stereo asks for
// 2 × 2 × 65536 = 262144 bytes.
constexpr int32_t kQueueFramesPerChannelByte = 65536;
constexpr int32_t kHistoryBytes = LBRepairingBuffer::kHistoryFrames * sizeof(float);
constexpr UInt32 kValidTimeFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
// Where the zero-frame warning says it was found; owners' logs have always
// carried this number.
constexpr int kZeroFramesWarningLine = 544;

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t count) {
  std::unique_ptr<T[]> memory(new (std::nothrow) T[count]());
  DB_REQUIRE(memory != nullptr, "Memory allocation error");
  return memory;
}

// A ramp over every channel, each from the same gain; *gain moves on.
void clearChannels(float* const* channels, UInt32 channelCount, UInt32 offset, UInt32 frames) {
  for (UInt32 c = 0; c < channelCount; ++c) std::fill_n(channels[c] + offset, frames, 0.0f);
}

}  // namespace

LBRepairingBuffer::LBRepairingBuffer(const AudioStreamBasicDescription& clientFormat) {
  setClientFormat(clientFormat);
  liveAudioGain_ = 0;
  receivingAudio_.store(false, std::memory_order_relaxed);
  silent_ = true;
}

LBRepairingBuffer::~LBRepairingBuffer() { release(); }

// Must run while channels_ still holds the count the rings were built with, which is why
// setClientFormat calls it before taking the new format. The rings are cleaned up before the array
// that holds them goes.
void LBRepairingBuffer::release() {
  if (history_)
    for (UInt32 c = 0; c < channels_; ++c) RBCircularBufferCleanup(&history_[c]);
  history_.reset();
  RBCircularBufferCleanup(&queue_);
  floatConverter_.reset();
  delete[] matchedAudio_;
  matchedAudio_ = nullptr;
  scratchStorage_.reset();
  pieceChannels_.reset();
  liveChannels_.reset();
  overlapStorage_.reset();
  overlapChannels_.reset();
  scratchList_ = nullptr;
  scratchListStorage_.reset();
  scratchDataStorage_.reset();
  viewList_ = nullptr;
  viewListStorage_.reset();
}

void LBRepairingBuffer::setClientFormat(const AudioStreamBasicDescription& format) {
  // An unchanged format keeps the queued audio and the repair state. Otherwise the reset comes
  // first, so that matchedAudioLength_ is 0 before the history its pointers lead into is freed.
  if (history_ && LBSameFormat(format, clientFormat_)) return;
  DB_REQUIRE(format.mFormatID == kAudioFormatLinearPCM, "You must use a PCM audio format");
  if (history_) LBRepairingBufferReset(this);
  release();

  clientFormat_ = format;
  channels_ = format.mChannelsPerFrame;
  const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
  listBuffers_ = nonInterleaved ? channels_ : 1;

  const int32_t queueBytes = int32_t(channels_ * (format.mBitsPerChannel / 8)) * kQueueFramesPerChannelByte;
  DB_REQUIRE(RBCircularBufferInit(&queue_, queueBytes), "Memory allocation error");
  history_ = allocate<RBCircularBuffer>(channels_);
  for (UInt32 c = 0; c < channels_; ++c)
    DB_REQUIRE(RBCircularBufferInit(&history_[c], kHistoryBytes), "Memory allocation error");

  // One block holds both sets of scratch channels: in stereo, piece channels 0 and 1 start at 0
  // and kPieceFrames, live channels 0 and 1 at 2 and 3 times kPieceFrames.
  scratchStorage_ = allocate<float>(std::size_t(2) * channels_ * kPieceFrames);
  pieceChannels_ = allocate<float*>(channels_);
  liveChannels_ = allocate<float*>(channels_);
  for (UInt32 c = 0; c < channels_; ++c) {
    pieceChannels_[c] = scratchStorage_.get() + std::size_t(c) * kPieceFrames;
    liveChannels_[c] = scratchStorage_.get() + std::size_t(channels_ + c) * kPieceFrames;
  }
  overlapStorage_ = allocate<float>(std::size_t(channels_) * kReserveFrames);
  overlapChannels_ = allocate<float*>(channels_);
  for (UInt32 c = 0; c < channels_; ++c) overlapChannels_[c] = overlapStorage_.get() + std::size_t(c) * kReserveFrames;
  matchedAudio_ = new (std::nothrow) const float*[channels_]();
  DB_REQUIRE(matchedAudio_ != nullptr, "Memory allocation error");

  const UInt32 bufferBytes = format.mBytesPerFrame * kPieceFrames;
  scratchListStorage_ = allocate<std::byte>(audioBufferListSize(listBuffers_));
  scratchDataStorage_ = allocate<std::byte>(std::size_t(bufferBytes) * listBuffers_);
  scratchList_ = new (scratchListStorage_.get()) AudioBufferList;
  scratchList_->mNumberBuffers = listBuffers_;
  for (UInt32 i = 0; i < listBuffers_; ++i) {
    scratchList_->mBuffers[i].mNumberChannels = nonInterleaved ? 1 : channels_;
    scratchList_->mBuffers[i].mDataByteSize = bufferBytes;
    scratchList_->mBuffers[i].mData = scratchDataStorage_.get() + std::size_t(i) * bufferBytes;
  }
  viewListStorage_ = allocate<std::byte>(audioBufferListSize(listBuffers_));
  // Owns no sample memory: Dequeue points its buffers into the caller's list, moved on by the
  // frames already done.
  viewList_ = new (viewListStorage_.get()) AudioBufferList;

  floatConverter_ = std::make_unique<AGFloatConverter>(format);
}

bool LBRepairingBufferEnqueue(LBRepairingBuffer* buffer, const AudioBufferList* bufferList, UInt32 frames,
                              const AudioTimeStamp* timestamp) {
  // Set before any check, so even an empty or discarded block counts as a sign that audio is
  // arriving.
  buffer->receivingAudio_.store(true, std::memory_order_relaxed);
  if (frames == 0) return true;
  DB_REQUIRE(timestamp && (timestamp->mFlags & kAudioTimeStampSampleTimeValid), "You must provide a valid timestamp");
  // Until the dequeuing side has carried out the reset, blocks are discarded, since clearing the
  // queue would take them anyway. A discarded block still returns true.
  if (buffer->shouldResetNextDequeue_.load(std::memory_order_acquire)) return true;

  AudioTimeStamp& last = buffer->lastEnqueuedTimestamp_;
  if (last.mFlags != 0) {
    const double step = timestamp->mSampleTime - last.mSampleTime;
    // A jump beyond kTimeJumpFrames either way starts a new timeline. This block is discarded as
    // well, and last is emptied so that the next accepted block isn't compared with the old times.
    // Smaller steps back are dropped further down, as is a repeat of the same sample time.
    if (step > LBRepairingBuffer::kTimeJumpFrames || step < -LBRepairingBuffer::kTimeJumpFrames) {
      last = AudioTimeStamp{};
      buffer->shouldResetNextDequeue_.store(true, std::memory_order_release);
      return true;
    }
    if (last.mSampleTime >= timestamp->mSampleTime) return true;
  }
  last = *timestamp;
  return RBCircularBufferCopyAudioBufferList(&buffer->queue_, bufferList, timestamp, frames, &buffer->clientFormat_);
}

// Changes fields the dequeuing side uses without a guard, so it must run there or while both sides
// are idle. priming_, the running counts and lastEnqueuedTimestamp_ keep their values.
void LBRepairingBufferReset(LBRepairingBuffer* buffer) {
  for (UInt32 c = 0; c < buffer->channels_; ++c) RBCircularBufferClear(&buffer->history_[c]);
  RBCircularBufferClear(&buffer->queue_);
  buffer->nextTimestamp_ = AudioTimeStamp{};
  buffer->liveAudioGain_ = 0;
  buffer->matchedAudioGain_ = 0;
  buffer->matchedAudioPosition_ = 0;
  buffer->matchedAudioLength_ = 0;
  buffer->receivingAudio_.store(false, std::memory_order_relaxed);
  buffer->silent_ = true;
  buffer->repairing_ = false;
}

void LBRepairingBufferSetPriming(LBRepairingBuffer* buffer, bool priming) { buffer->priming_ = priming; }

LBLiveAudioCounts LBRepairingBuffer::counts() const {
  LBLiveAudioCounts counts;
  counts.repairs = repairs_.load(std::memory_order_relaxed);
  counts.repairedFrames = repairedFrames_.load(std::memory_order_relaxed);
  counts.crossfades = crossfades_.load(std::memory_order_relaxed);
  return counts;
}

bool LBRepairingBufferIsReceivingAudio(LBRepairingBuffer* buffer) {
  return buffer->receivingAudio_.load(std::memory_order_relaxed);
}

namespace {

void resetIfDue(LBRepairingBuffer* buffer, std::atomic<bool>& due) {
  if (!due.load(std::memory_order_acquire)) return;
  LBRepairingBufferReset(buffer);
  // Lowered only after the clearing: the release pairs with Enqueue's acquire, which keeps new
  // blocks out until the queue has been emptied.
  due.store(false, std::memory_order_release);
}

}  // namespace

// Measures from the next frame due to the end of the latest queued block, holes included, because
// Dequeue fills those with repairs. While playing with 1000 due and blocks of 256 frames at 1100
// and 1400, the span is 1656 − 1000 = 656 frames, less kReserveFrames. It carries out a pending
// reset, so it belongs on the dequeuing thread. An empty queue gives 0 but still fills
// outTimestamp.
UInt32 LBRepairingBufferPeek(LBRepairingBuffer* buffer, AudioTimeStamp* outTimestamp) {
  resetIfDue(buffer, buffer->shouldResetNextDequeue_);
  if (outTimestamp) *outTimestamp = buffer->nextTimestamp_;

  AudioTimeStamp first{};
  const AudioBufferList* block = RBCircularBufferNextBufferList(&buffer->queue_, &first);
  if (!block) return 0;
  if (outTimestamp && buffer->nextTimestamp_.mFlags == 0) *outTimestamp = first;

  const UInt32 bytesPerFrame = buffer->clientFormat_.mBytesPerFrame;
  double start = first.mSampleTime;
  if (!buffer->silent_ && (buffer->nextTimestamp_.mFlags & kAudioTimeStampSampleTimeValid))
    start = std::min(start, buffer->nextTimestamp_.mSampleTime);
  double end = start;
  AudioTimeStamp blockTime = first;
  while (block) {
    end = std::max(end, blockTime.mSampleTime + double(block->mBuffers[0].mDataByteSize / bytesPerFrame));
    block = RBCircularBufferNextBufferListAfter(&buffer->queue_, block, &blockTime);
  }
  const double frames = end - start - LBRepairingBuffer::kReserveFrames;
  return frames > 0 ? UInt32(frames) : 0;
}

// Asks for the frames at the queue's head that follow on from each other within 2 frames. While
// priming, the live gain caps the count: at gain 0 it is 0, so live audio can't start, and at gain
// 1 it is at most kReserveFrames, which Dequeue treats as running out and fades away.
UInt32 LBRepairingBuffer::availableLiveFrames(AudioTimeStamp* timestamp) {
  UInt32 frames = _RBCircularBufferPeek(&queue_, timestamp, &clientFormat_, kQueueContiguityFrames);
  if (priming_) frames = std::min(frames, UInt32(liveAudioGain_ * float(kReserveFrames)));
  return frames;
}

void LBRepairingBuffer::appendHistory(float* const* channels, UInt32 frames) {
  UInt32 offset = 0;
  if (frames > kHistoryFrames) {
    offset = frames - kHistoryFrames;
    frames = kHistoryFrames;
  }
  const int32_t bytes = int32_t(frames * sizeof(float));
  for (UInt32 c = 0; c < channels_; ++c) {
    RBCircularBuffer& ring = history_[c];
    const int32_t excess = ring.fillCount.load(std::memory_order_relaxed) + bytes - kHistoryBytes;
    // Drops the oldest audio to make room: with space for 100 more frames and 256 coming in, 156
    // old ones go. Each channel is given the same count, so one start index fits every ring in
    // findMatch.
    if (excess > 0) RBCircularBufferConsumeNoBarrier(&ring, excess);
    int32_t room = 0;
    auto* head = static_cast<float*>(RBCircularBufferHead(&ring, &room));
    if (!head || room < bytes) continue;
    std::memcpy(head, channels[c] + offset, std::size_t(bytes));
    RBCircularBufferProduceNoBarrier(&ring, bytes);
  }
}

// Finds the place in the history that most resembles its last 256 frames and lets the repair play
// on from just after it. Channel 0 decides for all channels, which keeps them aligned. With 4000
// frames, 2720 lags are tried; a best lag of 1000 gives a start at 1256 and 2744 frames to play.
// Under 1280 frames there is no match and the length becomes 0. matchedAudio_ points into the
// rings themselves, so clearing them must go with a zero length.
void LBRepairingBuffer::findMatch() {
  int32_t historyBytes = 0;
  const auto* oldest = static_cast<const float*>(RBCircularBufferTail(&history_[0], &historyBytes));
  const UInt32 h = oldest ? UInt32(historyBytes) / sizeof(float) : 0;
  if (h < kMinimumMatchHistory) {
    matchedAudioLength_ = 0;
    matchedAudioPosition_ = 0;
    return;
  }
  const UInt32 lags = std::min(h - kMinimumMatchHistory, kMaximumLags);
  // Borrows the piece scratch for the results, which works because Dequeue looks for a match
  // before it starts mixing there.
  float* correlation = pieceChannels_[0];
  plat::correlate(oldest, oldest + (h - kCorrelationWindow), kCorrelationWindow, correlation, lags);
  std::size_t best = 0;
  plat::maxValue(correlation, lags, &best);
  const UInt32 start = UInt32(best) + kCorrelationWindow;
  matchedAudioLength_ = int32_t(h - start);
  matchedAudioPosition_ = 0;
  for (UInt32 c = 0; c < channels_; ++c) {
    int32_t unused = 0;
    matchedAudio_[c] = static_cast<const float*>(RBCircularBufferTail(&history_[c], &unused)) + start;
  }
}

void LBRepairingBufferDequeue(LBRepairingBuffer* buffer, AudioBufferList* bufferList, UInt32* ioFrames,
                              AudioTimeStamp* outTimestamp) {
  LBRepairingBuffer& b = *buffer;
  const AudioStreamBasicDescription& format = b.clientFormat_;
  const UInt32 bytesPerFrame = format.mBytesPerFrame;
  const UInt32 channels = b.channels_;
  const UInt32 total = *ioFrames;
  const double ticksPerSecond = plat::hostTicksPerSecond();
  constexpr UInt32 kReserve = LBRepairingBuffer::kReserveFrames;
  AudioBufferList* view = nullptr;
  if (bufferList) {
    view = b.viewList_;
    view->mNumberBuffers = std::min(bufferList->mNumberBuffers, b.listBuffers_);
  }

  UInt32 done = 0;
  int stalledPieces = 0;
  while (done < total) {
    const UInt32 remaining = total - done;
    if (view) {
      for (UInt32 i = 0; i < view->mNumberBuffers; ++i) {
        view->mBuffers[i] = bufferList->mBuffers[i];
        view->mBuffers[i].mData = static_cast<std::byte*>(bufferList->mBuffers[i].mData) + done * bytesPerFrame;
        view->mBuffers[i].mDataByteSize = remaining * bytesPerFrame;
      }
    }
    resetIfDue(buffer, b.shouldResetNextDequeue_);

    AudioTimeStamp peekTimestamp{};
    UInt32 available = b.availableLiveFrames(&peekTimestamp);
    if ((b.silent_ || !(b.nextTimestamp_.mFlags & kValidTimeFlags)) && (peekTimestamp.mFlags & kValidTimeFlags))
      b.nextTimestamp_ = peekTimestamp;

    UInt32 usable = 0;
    bool haveAudio = false;
    int64_t gap = INT32_MAX;
    if (available != 0) {
      // The last kReserveFrames are held back from live play, to be faded out if the queue runs
      // dry. With exactly that many left, usable is 0 and the fade below can begin.
      usable = available > kReserve ? available - kReserve : 0;
      const bool missingAhead = peekTimestamp.mSampleTime > b.nextTimestamp_.mSampleTime + kGapToleranceFrames;
      // Nothing live is playing at gain 0: a fade would only throw queued
      // audio away and cut short a tail still dying in the overlap block.
      if ((usable == 0 || missingAhead) && (b.matchedAudioLength_ == 0 || b.liveAudioGain_ > kGainFloor) &&
          b.liveAudioGain_ > 0) {
        // Fade the live audio out: the reserve, or the first frames after
        // the gap, go into the overlap block to die away under what follows.
        UInt32 fade = std::min(available, kReserve);
        for (UInt32 i = 0; i < b.scratchList_->mNumberBuffers; ++i)
          b.scratchList_->mBuffers[i].mDataByteSize = fade * bytesPerFrame;
        RBCircularBufferDequeueBufferListFrames(&b.queue_, &fade, b.scratchList_, nullptr, &format);
        b.overlapBlockLength_ = fade;
        b.overlapBlockPosition_ = 0;
        // A repair that is already playing goes on at its own gain under
        // the tail; only one that starts now fades in beneath it.
        b.overlapFadesRepairIn_ = b.matchedAudioLength_ == 0;
        if (!AGFloatConverterToFloat(b.floatConverter_.get(), b.scratchList_, b.overlapChannels_.get(), fade)) break;
        if (fade) LBCount(b.crossfades_);
        // A copy, so liveAudioGain_ itself stays put until the gap is judged below. From gain 0.5
        // over 100 frames, each step is −0.005 and the tail ends at 0.
        float gain = b.liveAudioGain_;
        if (fade) {
          plat::rampMultiplyChannels(b.overlapChannels_.get(), channels, 0, &gain, -b.liveAudioGain_ / float(fade),
                                     fade);
        }
        usable = b.availableLiveFrames(&peekTimestamp);
      }
      if (usable != 0) {
        // With 1000 due and the queue starting at 1512, gap is 512, the most a filling piece may
        // cover before live audio fades in from 0. Audio that is on time or late gives gap 0 and
        // plays at once. INT32_MAX means none is waiting.
        if (peekTimestamp.mSampleTime >= b.nextTimestamp_.mSampleTime + kGapToleranceFrames) {
          gap = int64_t(peekTimestamp.mSampleTime - b.nextTimestamp_.mSampleTime);
          b.liveAudioGain_ = 0;
        } else {
          gap = 0;
        }
        b.silent_ = false;
        haveAudio = true;
      }
    }
    if (!haveAudio) {
      usable = 0;
      b.liveAudioGain_ = 0;
      gap = INT32_MAX;
    }
    if (outTimestamp) *outTimestamp = b.nextTimestamp_;

    // The piece's length and what it plays.
    UInt32 n = remaining;
    bool playLive = false;
    bool liveReady = usable != 0;
    // Silence can fill the whole remainder in one piece. Otherwise n is cut to the scratch size,
    // the end of the gap, the usable live frames and the rest of the overlap block, so that one
    // choice holds for the whole piece and mixing stays inside its blocks.
    if (!b.silent_) n = std::min(n, LBRepairingBuffer::kPieceFrames);
    if (!b.silent_ && gap >= 1) {
      n = UInt32(std::min<int64_t>(n, gap));
    } else {
      playLive = gap == 0;
      if (usable != 0 && gap == 0) {
        n = std::min(n, usable);
        playLive = liveReady = true;
      }
    }
    if (b.overlapBlockLength_) n = std::min(n, b.overlapBlockLength_ - b.overlapBlockPosition_);

    // What the piece plays in place of live audio, for the counts.
    const bool fillsGap = !playLive && !b.silent_;

    // Repair state: start a repair, or hand a used-up one over.
    const int32_t reserve = (playLive && liveReady) ? 0 : int32_t(kReserve);
    bool endCheck = false;
    if (!playLive && !b.silent_) {
      if (b.matchedAudioLength_ == 0) {
        // Only a repair that starts afresh gets full gain; the hand-over below leaves the gain
        // alone.
        b.matchedAudioGain_ = 1.0f;
        b.findMatch();
        if (b.matchedAudioLength_ > 0 && b.overlapBlockLength_ == 0) {
          // No tail to fade under (the gap began in silence): the repair
          // fades in under an empty one rather than starting at full gain.
          clearChannels(b.overlapChannels_.get(), channels, 0, kReserve);
          b.overlapBlockLength_ = kReserve;
          b.overlapBlockPosition_ = 0;
          b.overlapFadesRepairIn_ = true;
          n = std::min(n, kReserve);
        }
      } else {
        endCheck = true;
      }
    } else if (playLive && b.matchedAudioLength_ >= 1 && !b.silent_ &&
               b.matchedAudioPosition_ >= b.matchedAudioLength_ - reserve) {
      endCheck = true;
    }
    // While live audio can't take over, a stretch counts as used up once kReserveFrames are left,
    // because those frames are needed for the fade into the next one. Once live audio is ready,
    // reserve is 0 and the stretch may play to its last frame.
    if (endCheck && b.matchedAudioPosition_ >= b.matchedAudioLength_ - reserve) {
      // Fade the rest of the repair into the overlap block and find the
      // next stretch; the matched gain carries on, so the half-second fade
      // spans repairs.
      const UInt32 rest = UInt32(b.matchedAudioLength_ - b.matchedAudioPosition_);
      b.overlapBlockPosition_ = 0;
      b.overlapBlockLength_ = std::min(rest, kReserve);
      n = std::min(n, b.overlapBlockLength_);
      for (UInt32 c = 0; c < channels; ++c)
        std::memcpy(b.overlapChannels_[c], b.matchedAudio_[c] + b.matchedAudioPosition_,
                    b.overlapBlockLength_ * sizeof(float));
      float gain = b.matchedAudioGain_;
      if (b.overlapBlockLength_)
        plat::rampMultiplyChannels(b.overlapChannels_.get(), channels, 0, &gain,
                                   -b.matchedAudioGain_ / float(b.overlapBlockLength_), b.overlapBlockLength_);
      b.matchedAudioLength_ = 0;
      b.matchedAudioPosition_ = 0;
      b.findMatch();
      b.overlapFadesRepairIn_ = true;
    }

    bool conversionFailed = false;
    if (b.silent_) {
      if (view)
        for (UInt32 i = 0; i < view->mNumberBuffers; ++i) std::memset(view->mBuffers[i].mData, 0, n * bytesPerFrame);
    } else if (gap <= 0 && b.matchedAudioLength_ == 0 && b.overlapBlockLength_ == 0 && b.liveAudioGain_ == 1.0f) {
      // Plain live play: straight from the queue into the caller's list.
      AudioBufferList* destination = view;
      // Without a caller's list the audio goes into the scratch list, which holds only
      // kPieceFrames. The queue, history and time still move on as in normal play.
      if (!view) {
        n = std::min({n, LBRepairingBuffer::kPieceFrames, usable});
        destination = b.scratchList_;
        for (UInt32 i = 0; i < destination->mNumberBuffers; ++i) destination->mBuffers[i].mDataByteSize = n * bytesPerFrame;
      } else {
        n = std::min(n, usable);
      }
      RBCircularBufferDequeueBufferListFrames(&b.queue_, &n, destination, nullptr, &format);
      if (!AGFloatConverterToFloat(b.floatConverter_.get(), destination, b.liveChannels_.get(), n)) {
        conversionFailed = true;
      } else {
        // Plain play needs no mixing, but without these float copies a later hole would have
        // nothing to match against.
        b.appendHistory(b.liveChannels_.get(), n);
        b.nextTimestamp_ = peekTimestamp;
      }
    } else {
      // A mixed piece: repair, fading tail and returning live audio.
      const bool joinsStretches = b.matchedAudioLength_ > 0 || b.overlapBlockLength_ > 0;
      float* const* piece = b.pieceChannels_.get();
      clearChannels(piece, channels, 0, n);
      if (b.matchedAudioLength_ > 0) {
        n = UInt32(std::max<int64_t>(
            0, std::min<int64_t>(n, int64_t(b.matchedAudioLength_) - b.matchedAudioPosition_ - reserve)));
        if (n == 0) LBRealTimeLog("Warning: Unexpectedly found 0 frames in receiver buffer line %d", kZeroFramesWarningLine);
        for (UInt32 c = 0; c < channels; ++c)
          std::memcpy(piece[c], b.matchedAudio_[c] + b.matchedAudioPosition_, n * sizeof(float));
        // The repair fades out over half a second; while live audio fades
        // in, over 128 frames instead. One ramp at a time: two ramps on the
        // same frames would multiply, and the gain would jump at every
        // piece boundary.
        const bool handingOver = playLive && liveReady;
        // At 48 kHz fade is 24000 frames, so a repair at gain 0.5 has 12000 left before it is
        // silent. The ramp covers only rampFrames; whatever follows in the piece is cleared.
        const float fade = float(int(format.mSampleRate * 0.5));
        const UInt32 rampFrames = handingOver ? std::min(n, UInt32(b.matchedAudioGain_ * float(kReserve)))
                                              : std::min(n, UInt32(fade * b.matchedAudioGain_));
        plat::rampMultiplyChannels(piece, channels, 0, &b.matchedAudioGain_,
                                   handingOver ? -kLiveFadeStep : -1.0f / fade, rampFrames);
        clearChannels(piece, channels, rampFrames, n - rampFrames);
        if (b.overlapBlockLength_ && b.overlapFadesRepairIn_) {
          const UInt32 underTail = std::min(n, b.overlapBlockLength_ - b.overlapBlockPosition_);
          // Picks up the rise where the tail's fade stands: 32 frames into a 128-frame block the
          // repair enters at 0.25.
          float gain = float(b.overlapBlockPosition_) / float(b.overlapBlockLength_);
          plat::rampMultiplyChannels(piece, channels, 0, &gain, 1.0f / float(b.overlapBlockLength_), underTail);
        }
        b.matchedAudioPosition_ += int32_t(n);
        // At a gain of 0.01 or less the repair counts as finished; with no tail and no live audio
        // left, the buffer then falls silent.
        if (b.matchedAudioGain_ <= kGainFloor) {
          b.matchedAudioLength_ = 0;
          b.matchedAudioPosition_ = 0;
        }
      }
      if (b.overlapBlockLength_) {
        for (UInt32 c = 0; c < channels; ++c)
          plat::add(piece[c], b.overlapChannels_[c] + b.overlapBlockPosition_, piece[c], n);
        b.overlapBlockPosition_ += n;
        if (b.overlapBlockPosition_ >= b.overlapBlockLength_) b.overlapBlockLength_ = 0;
      }
      if (playLive && liveReady) {
        for (UInt32 i = 0; i < b.scratchList_->mNumberBuffers; ++i)
          b.scratchList_->mBuffers[i].mDataByteSize = n * bytesPerFrame;
        RBCircularBufferDequeueBufferListFrames(&b.queue_, &n, b.scratchList_, nullptr, &format);
        if (!AGFloatConverterToFloat(b.floatConverter_.get(), b.scratchList_, b.liveChannels_.get(), n)) {
          conversionFailed = true;
        } else {
          const UInt32 fadeIn = std::min(n, UInt32((1.0f - b.liveAudioGain_) * float(kReserve)));
          // Live audio coming back under a repair or a fading tail joins
          // two stretches; coming in from silence it merely starts.
          if (fadeIn > 0 && b.liveAudioGain_ == 0 && joinsStretches) LBCount(b.crossfades_);
          plat::rampMultiplyChannels(b.liveChannels_.get(), channels, 0, &b.liveAudioGain_, kLiveFadeStep, fadeIn);
          for (UInt32 c = 0; c < channels; ++c) plat::add(piece[c], b.liveChannels_[c], piece[c], n);
          // From here on the time is the live audio's own, as in plain play:
          // audio that came late would otherwise keep the repair's clock,
          // and a hole after it would pass unseen and play as a click.
          b.nextTimestamp_ = peekTimestamp;
        }
      }
      if (!conversionFailed) {
        // The mix itself, repair included, goes into the history, so the next match is sought
        // against the newest sound and can join on to it.
        b.appendHistory(piece, n);
        if (view && !AGFloatConverterFromFloat(b.floatConverter_.get(), piece, view, n)) conversionFailed = true;
      }
      if (!conversionFailed) {
        // Repair, tail and live audio are all used up. Clearing the history keeps a hole after the
        // next start from being filled with sound from before the silence; a repair then needs
        // 1280 new frames.
        if (b.matchedAudioLength_ == 0 && b.overlapBlockLength_ == 0 && !haveAudio) {
          b.silent_ = true;
          b.receivingAudio_.store(false, std::memory_order_relaxed);
          for (UInt32 c = 0; c < channels; ++c) RBCircularBufferClear(&b.history_[c]);
        } else if (!(b.nextTimestamp_.mFlags & kAudioTimeStampSampleTimeValid) &&
                   (peekTimestamp.mFlags & kValidTimeFlags)) {
          b.nextTimestamp_ = peekTimestamp;
        }
      }
    }
    // A failed conversion (the converter notes it for the main thread)
    // ends the call as though every frame were done.
    if (conversionFailed) break;
    const bool filledGap = fillsGap && n > 0;
    if (filledGap) {
      // repairing_ stays set between pieces and calls, so a hole filled in pieces of 256, 256 and
      // 88 frames counts as one repair and 600 repaired frames.
      if (!b.repairing_) LBCount(b.repairs_);
      LBCount(b.repairedFrames_, n);
    }
    // A zero-frame hand-over in a gap leaves the flag as it was, so the repair it belongs to isn't
    // counted twice.
    if (filledGap || (playLive && liveReady) || b.silent_) b.repairing_ = filledGap;

    // The clock also runs through repairs and silence: 480 frames at 48 kHz add 480 to the sample
    // time and a hundredth of a second in host ticks. Live pieces have just taken the queue's own
    // time, so they move on from there.
    b.nextTimestamp_.mHostTime =
        uint64_t(double(b.nextTimestamp_.mHostTime) + double(n) / format.mSampleRate * ticksPerSecond);
    b.nextTimestamp_.mSampleTime += n;
    done += n;

    // A zero-frame piece is a normal hand-over; two in a row would never
    // end, so the rest of the request becomes silence.
    stalledPieces = n == 0 ? stalledPieces + 1 : 0;
    if (stalledPieces == 2) {
      const UInt32 rest = total - done;
      if (view)
        for (UInt32 i = 0; i < view->mNumberBuffers; ++i)
          std::memset(static_cast<std::byte*>(bufferList->mBuffers[i].mData) + done * bytesPerFrame, 0,
                      rest * bytesPerFrame);
      b.nextTimestamp_.mHostTime =
          uint64_t(double(b.nextTimestamp_.mHostTime) + double(rest) / format.mSampleRate * ticksPerSecond);
      b.nextTimestamp_.mSampleTime += rest;
      break;
    }
  }
  // The list reports the full request, with silence and repairs included, and *ioFrames stays as
  // the caller set it.
  if (bufferList)
    for (UInt32 i = 0; i < bufferList->mNumberBuffers; ++i) bufferList->mBuffers[i].mDataByteSize = total * bytesPerFrame;
}
