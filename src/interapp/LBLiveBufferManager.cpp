#include "interapp/LBLiveBufferManager.h"

#include <algorithm>
#include <cstring>

#include "audio_engine/AGFloatConverter.h"
#include "dsp/VectorOps.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"

namespace {

// Buffers of a caller's list the tail render can re-point (a copy of the
// list header lives on the stack).
constexpr UInt32 kMaxBuffers = 32;
constexpr double kResetAfterSeconds = 0.5;
constexpr double kShrinkSpacingSeconds = 3.0;
constexpr float kShrinkLowWaterMark = 512.0f;
constexpr int32_t kShrinkStep = 256;
// Least surplus beyond the length that counts as a pile-up.
constexpr UInt32 kSkipMargin = 512;
// No shrinking within this long of an underrun.
constexpr double kCalmSeconds = 30.0;

uint64_t ticks(double seconds) { return uint64_t(seconds * plat::hostTicksPerSecond()); }

void setByteSizes(AudioBufferList* list, UInt32 frames, UInt32 bytesPerFrame) {
  if (!list) return;
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = frames * bytesPerFrame;
}

}  // namespace

LBLiveBufferManager::LBLiveBufferManager(const AudioStreamBasicDescription& clientFormat,
                                         LBLiveBufferManagerRenderCallback renderCallback,
                                         LBLiveBufferManagerPeekCallback peekCallback, void* userInfo)
    : renderCallback_(renderCallback), peekCallback_(peekCallback), callbackUserinfo_(userInfo) {
  setClientFormat(clientFormat);
  bufferLength_.store(framesOf(defaultBufferLength()), std::memory_order_relaxed);
}

LBLiveBufferManager::~LBLiveBufferManager() = default;

void LBLiveBufferManager::setClientFormat(const AudioStreamBasicDescription& format) {
  DB_REQUIRE(format.mFormatID == kAudioFormatLinearPCM, "Only linear PCM audio format supported");
  reset();
  const bool channelsChanged = !scratchBuffer_ || format.mChannelsPerFrame != clientFormat_.mChannelsPerFrame;
  clientFormat_ = format;
  floatConverter_ = std::make_unique<AGFloatConverter>(format);
  if (!channelsChanged) return;
  const UInt32 buffers = 2 * format.mChannelsPerFrame;
  scratchStorage_ = std::make_unique<float[]>(std::size_t(buffers) * kMaxFadeFrames);
  scratchBuffer_ = std::make_unique<float*[]>(buffers);
  for (UInt32 i = 0; i < buffers; ++i) scratchBuffer_[i] = scratchStorage_.get() + std::size_t(i) * kMaxFadeFrames;
}

void LBLiveBufferManager::reset() {
  lastTransmissionTime_.store(0, std::memory_order_relaxed);
  currentSliceFramesToSkip_.store(kUndecided, std::memory_order_relaxed);
}

void LBLiveBufferManager::setDefaultBufferLength(double seconds) {
  defaultBufferLength_.store(seconds, std::memory_order_relaxed);
  if (lastTransmissionTime_.load(std::memory_order_relaxed) == 0) {
    bufferLength_.store(framesOf(seconds), std::memory_order_relaxed);
  }
}

struct LBLiveBufferManager::Realtime {
  // Clears everything the manager has learnt; the queue primes again.
  static void startOver(LBLiveBufferManager& m) {
    m.bufferLength_.store(m.framesOf(m.defaultBufferLength()), std::memory_order_relaxed);
    m.filledBuffer_ = false;
    std::fill(std::begin(m.lowWaterMarkHistory_), std::end(m.lowWaterMarkHistory_), 0.0f);
    m.lowWaterMarkHistoryHead_ = 0;
    std::fill(std::begin(m.bufferFillCountRecord_), std::end(m.bufferFillCountRecord_), 0u);
    m.bufferFillCountRecordHead_ = 0;
    m.lastUnderrunTime_ = 0;
    m.regrowing_ = false;
    m.lowWaterMarkLastSecondRecordStartTime_ = 0;
    m.lowWaterMarkLastSecondRecord_ = 0;
    m.lowWaterMark_ = 0;
    m.lastBufferLengthAdjustTime_ = 0;
  }

  // The least surplus of the last ten seconds or so: each second's least
  // enters a ring, and the mark is looked for again only when the second
  // that held it leaves the ring.
  static void trackLowWaterMark(LBLiveBufferManager& m, float surplus, uint64_t now) {
    m.lowWaterMark_ = std::min(m.lowWaterMark_, surplus);
    m.lowWaterMarkLastSecondRecord_ = std::min(m.lowWaterMarkLastSecondRecord_, surplus);
    if (now - m.lowWaterMarkLastSecondRecordStartTime_ <= ticks(1.0)) return;
    const float leaving = m.lowWaterMarkHistory_[m.lowWaterMarkHistoryHead_];
    m.lowWaterMarkHistory_[m.lowWaterMarkHistoryHead_] = m.lowWaterMarkLastSecondRecord_;
    m.lowWaterMarkHistoryHead_ = (m.lowWaterMarkHistoryHead_ + 1) % kHistorySeconds;
    if (int64_t(leaving) == int64_t(m.lowWaterMark_)) {
      m.lowWaterMark_ = plat::minValue(m.lowWaterMarkHistory_, kHistorySeconds);
    }
    m.lowWaterMarkLastSecondRecord_ = surplus;
    m.lowWaterMarkLastSecondRecordStartTime_ = now;
  }

  static UInt32 decide(LBLiveBufferManager& m, UInt32 requested, AudioTimeStamp* timestamp) {
    const UInt32 available = m.peekCallback_(timestamp, m.callbackUserinfo_);
    m.bufferFillCountRecord_[m.bufferFillCountRecordHead_] = available;
    m.bufferFillCountRecordHead_ = (m.bufferFillCountRecordHead_ + 1) % kFillCountCycles;
    const uint64_t now = plat::hostTime();
    const double rate = m.clientFormat_.mSampleRate;

    uint64_t last = m.lastTransmissionTime_.load(std::memory_order_relaxed);
    if (last == 0 || now - last > ticks(kResetAfterSeconds)) startOver(m);
    if (available != 0) {
      // Fails when the main thread reset meanwhile: its 0 stands, and the
      // next cycle starts over.
      m.lastTransmissionTime_.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

    int32_t bufferLength = m.bufferLength_.load(std::memory_order_relaxed);
    const double maximum = std::max(m.maximumBufferLength() * rate, double(bufferLength));
    if (!m.filledBuffer_) {
      if (int32_t(available - requested) < bufferLength) return kPriming;
      if (m.regrowing_) {
        // The late audio is here: the queue holds what the hold-up kept
        // back. The length becomes that and two requests more, the read
        // that found the queue short and the one in which the next hold-up
        // may begin.
        m.regrowing_ = false;
        const auto needed = int32_t(std::min(maximum, double(available - requested) + 2.0 * double(requested)));
        if (needed > bufferLength) {
          bufferLength = needed;
          m.bufferLength_.store(bufferLength, std::memory_order_relaxed);
        }
        if (int32_t(available - requested) < bufferLength) return kPriming;
      }
      m.filledBuffer_ = true;
    }
    const UInt32 surplus = available > requested ? available - requested : 0;
    trackLowWaterMark(m, float(surplus), now);

    if (requested != 0 && available < requested) {
      // The owner repairs what is missing. From the next cycle on it
      // primes, the repair going on, until the queue holds the length grown
      // by the shortfall; when the late audio comes, the length becomes
      // what it then holds. That is the delay this hold-up needed, so the
      // same again breaks nothing, and no skip takes it back.
      LBCount(m.underruns_);
      m.lastUnderrunTime_ = now;
      bufferLength = int32_t(std::min(maximum, double(bufferLength) + double(requested - available)));
      m.bufferLength_.store(bufferLength, std::memory_order_relaxed);
      m.lastBufferLengthAdjustTime_ = now;
      m.filledBuffer_ = false;
      m.regrowing_ = true;
      return 0;
    }

    // A pile-up is audio that stayed queued beyond the length through the
    // last ten seconds or so, at its lowest too: audio arriving in bursts
    // lifts the surplus for a moment each time, which is no pile-up, and
    // skipping it would leave too little for the next gap between bursts.
    if (m.lowWaterMark_ > float(bufferLength) + float(kSkipMargin)) {
      const auto excess = UInt32(m.lowWaterMark_ - float(bufferLength));
      // The surplus is another after the skip: the mark starts over.
      std::fill(std::begin(m.lowWaterMarkHistory_), std::end(m.lowWaterMarkHistory_), 0.0f);
      m.lowWaterMark_ = 0;
      m.lowWaterMarkLastSecondRecord_ = 0;
      return std::min(excess, surplus);
    }
    // Shrinks only after a long calm: every skip the shorter length brings
    // is a break in the audio, and a length that was needed once is needed
    // again on a machine that is busy now and then.
    const double minimum = m.minimumBufferLength() * rate;
    if (double(bufferLength) > minimum && m.lowWaterMark_ > kShrinkLowWaterMark &&
        now - m.lastBufferLengthAdjustTime_ >= ticks(kShrinkSpacingSeconds) &&
        (m.lastUnderrunTime_ == 0 || now - m.lastUnderrunTime_ >= ticks(kCalmSeconds))) {
      bufferLength = int32_t(std::max(minimum, double(bufferLength - kShrinkStep)));
      m.bufferLength_.store(bufferLength, std::memory_order_relaxed);
      m.lastBufferLengthAdjustTime_ = now;
    }
    return 0;
  }

  static void render(LBLiveBufferManager& m, void* source, UInt32* frames, AudioBufferList* list, bool priming) {
    m.renderCallback_(source, frames, list, priming, m.callbackUserinfo_);
  }

  // Skips `skip` frames of the queue: the audio that would have played now
  // fades out while the audio after the skip fades in.
  static void skipWithCrossfade(LBLiveBufferManager& m, void* source, UInt32 skip, AudioBufferList* list,
                                UInt32* ioFrames, AudioTimeStamp* outTimestamp) {
    const UInt32 bytesPerFrame = m.clientFormat_.mBytesPerFrame;
    const UInt32 channels = m.clientFormat_.mChannelsPerFrame;
    float* const* fadeOut = m.scratchBuffer_.get();
    float* const* fadeIn = m.scratchBuffer_.get() + channels;
    const UInt32 requested = *ioFrames;
    // Never longer than the skip itself, so exactly `skip` frames go.
    UInt32 fade = std::min({requested, kMaxFadeFrames, skip});
    render(m, source, &fade, list, false);
    setByteSizes(list, fade, bytesPerFrame);
    LBCount(m.skips_);
    LBCount(m.skippedFrames_, skip);
    if (fade > 0) LBCount(m.crossfades_);
    if (fade > 0 && list && !AGFloatConverterToFloat(m.floatConverter_.get(), list, fadeOut, fade)) return;
    if (UInt32 discard = skip > fade ? skip - fade : 0; discard > 0) render(m, source, &discard, nullptr, false);
    if (fade > 0) {
      float gain = 1.0f;
      plat::rampMultiplyChannels(fadeOut, channels, 0, &gain, -1.0f / float(fade), fade);
    }
    UInt32 fadeInFrames = fade;
    render(m, source, &fadeInFrames, list, false);
    setByteSizes(list, fadeInFrames, bytesPerFrame);
    if (fadeInFrames > 0 && list) {
      if (!AGFloatConverterToFloat(m.floatConverter_.get(), list, fadeIn, fadeInFrames)) return;
      float gain = 0.0f;
      plat::rampMultiplyChannels(fadeIn, channels, 0, &gain, 1.0f / float(fadeInFrames), fadeInFrames);
      for (UInt32 c = 0; c < channels; ++c) plat::add(fadeOut[c], fadeIn[c], fadeOut[c], fadeInFrames);
    }
    if (fade > 0 && list) {
      setByteSizes(list, fade, bytesPerFrame);
      if (!AGFloatConverterFromFloat(m.floatConverter_.get(), fadeOut, list, fade)) return;
    }
    UInt32 rest = 0;
    if (requested > fade) {
      rest = requested - fade;
      if (list) {
        alignas(AudioBufferList) std::byte storage[audioBufferListSize(kMaxBuffers)];
        auto* tail = reinterpret_cast<AudioBufferList*>(storage);
        tail->mNumberBuffers = std::min(list->mNumberBuffers, kMaxBuffers);
        for (UInt32 b = 0; b < tail->mNumberBuffers; ++b) {
          tail->mBuffers[b] = list->mBuffers[b];
          tail->mBuffers[b].mData =
              static_cast<std::byte*>(list->mBuffers[b].mData) + std::size_t(fade) * bytesPerFrame;
          tail->mBuffers[b].mDataByteSize = rest * bytesPerFrame;
        }
        render(m, source, &rest, tail, false);
      } else {
        render(m, source, &rest, nullptr, false);
      }
    }
    *ioFrames = fade + rest;
    if (outTimestamp) {
      *outTimestamp = m.currentSliceAudioTimestamp_;
      outTimestamp->mSampleTime += skip;
      outTimestamp->mHostTime += uint64_t(double(skip) / m.clientFormat_.mSampleRate * plat::hostTicksPerSecond());
    }
    setByteSizes(list, *ioFrames, bytesPerFrame);
  }

  static void renderSource(LBLiveBufferManager& m, void* source, AudioBufferList* list, UInt32* ioFrames,
                           AudioTimeStamp* outTimestamp) {
    UInt32 decision = m.currentSliceFramesToSkip_.load(std::memory_order_relaxed);
    if (decision == kUndecided) {
      AudioTimeStamp timestamp = m.currentSliceAudioTimestamp_;
      decision = decide(m, *ioFrames, &timestamp);
      m.currentSliceFramesToSkip_.store(decision, std::memory_order_relaxed);
      m.currentSliceAudioTimestamp_ = timestamp;
    }
    if (decision == 0 || decision == kPriming) {
      if (outTimestamp) *outTimestamp = m.currentSliceAudioTimestamp_;
      render(m, source, ioFrames, list, decision == kPriming);
      setByteSizes(list, *ioFrames, m.clientFormat_.mBytesPerFrame);
      return;
    }
    skipWithCrossfade(m, source, decision, list, ioFrames, outTimestamp);
  }
};

void LBLiveBufferManagerRender(LBLiveBufferManager* manager, AudioBufferList* bufferList, UInt32* ioFrames,
                               AudioTimeStamp* outTimestamp) {
  LBLiveBufferManager::Realtime::renderSource(*manager, nullptr, bufferList, ioFrames, outTimestamp);
  manager->currentSliceFramesToSkip_.store(LBLiveBufferManager::kUndecided, std::memory_order_relaxed);
  manager->currentSliceAudioTimestamp_ = AudioTimeStamp{};
}

LBLiveAudioCounts LBLiveBufferManager::counts() const {
  LBLiveAudioCounts counts;
  counts.underruns = underruns_.load(std::memory_order_relaxed);
  counts.skips = skips_.load(std::memory_order_relaxed);
  counts.skippedFrames = skippedFrames_.load(std::memory_order_relaxed);
  counts.crossfades = crossfades_.load(std::memory_order_relaxed);
  return counts;
}

UInt32 LBLiveBufferManagerGetBufferLength(LBLiveBufferManager* manager) {
  return UInt32(manager->bufferLength_.load(std::memory_order_relaxed));
}

uint64_t LBLiveBufferManagerGetAverageLatency(LBLiveBufferManager* manager) {
  double sum = 0;
  for (UInt32 count : manager->bufferFillCountRecord_) sum += double(count);
  return uint64_t(sum / 10.0 / manager->clientFormat_.mSampleRate * plat::hostTicksPerSecond());
}
