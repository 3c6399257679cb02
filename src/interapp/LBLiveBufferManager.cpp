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
constexpr double kBurstWindowSeconds = 5.0;
constexpr double kGrowthSpacingSeconds = 0.2;
constexpr double kShrinkSpacingSeconds = 3.0;
constexpr float kShrinkLowWaterMark = 512.0f;
constexpr int32_t kShrinkStep = 256;
constexpr UInt32 kOverrunMargin = 256;

uint64_t ticks(double seconds) { return uint64_t(seconds * plat::hostTicksPerSecond()); }

void setByteSizes(AudioBufferList* list, UInt32 frames, UInt32 bytesPerFrame) {
  if (!list) return;
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = frames * bytesPerFrame;
}

// Entries of a ring of host times that lie within the last five seconds.
template <std::size_t N>
int countRecent(const uint64_t (&record)[N], uint64_t now) {
  const uint64_t window = ticks(kBurstWindowSeconds);
  const uint64_t limit = now > window ? now - window : 0;
  return int(std::count_if(record, record + N, [limit](uint64_t t) { return t > limit; }));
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
    std::fill(std::begin(m.underrunRecord_), std::end(m.underrunRecord_), 0u);
    m.underrunRecordHead_ = 0;
    std::fill(std::begin(m.overrunRecord_), std::end(m.overrunRecord_), 0u);
    m.overrunRecordHead_ = 0;
    m.lowWaterMarkLastSecondRecordStartTime_ = 0;
    m.lowWaterMarkLastSecondRecord_ = 0;
    m.lowWaterMark_ = 0;
    m.lastBufferLengthAdjustTime_ = 0;
    m.transmissionStartTime_ = 0;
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
      if (m.transmissionStartTime_ == 0) m.transmissionStartTime_ = now;
      // Fails when the main thread reset meanwhile: its 0 stands, and the
      // next cycle starts over.
      m.lastTransmissionTime_.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

    int32_t bufferLength = m.bufferLength_.load(std::memory_order_relaxed);
    if (!m.filledBuffer_) {
      if (int32_t(available - requested) < bufferLength) return kPriming;
      m.filledBuffer_ = true;
    }
    const UInt32 surplus = available > requested ? available - requested : 0;
    trackLowWaterMark(m, float(surplus), now);

    if (requested != 0 && available < requested) {
      m.underrunRecord_[m.underrunRecordHead_] = now;
      m.underrunRecordHead_ = (m.underrunRecordHead_ + 1) % kUnderrunBurst;
      if (countRecent(m.underrunRecord_, now) < kUnderrunBurst) return 0;
      std::fill(std::begin(m.underrunRecord_), std::end(m.underrunRecord_), 0u);
      const double maximum = m.maximumBufferLength() * rate;
      if (double(bufferLength) < maximum && m.transmissionStartTime_ != 0 &&
          now - m.transmissionStartTime_ >= ticks(kGrowthSpacingSeconds) &&
          now - m.lastBufferLengthAdjustTime_ >= ticks(kGrowthSpacingSeconds)) {
        bufferLength = int32_t(std::min(maximum, double(bufferLength) + 2.0 * double(requested - available)));
        m.bufferLength_.store(bufferLength, std::memory_order_relaxed);
        m.lastBufferLengthAdjustTime_ = now;
      }
      m.filledBuffer_ = false;
      return kPriming;
    }

    const double minimum = m.minimumBufferLength() * rate;
    if (double(bufferLength) != minimum && m.lowWaterMark_ > kShrinkLowWaterMark &&
        now - m.lastBufferLengthAdjustTime_ >= ticks(kShrinkSpacingSeconds)) {
      bufferLength = int32_t(std::max(minimum, double(bufferLength - kShrinkStep)));
      m.bufferLength_.store(bufferLength, std::memory_order_relaxed);
      m.lastBufferLengthAdjustTime_ = now;
    }
    if (surplus > UInt32(bufferLength) + kOverrunMargin) {
      m.overrunRecord_[m.overrunRecordHead_] = now;
      m.overrunRecordHead_ = (m.overrunRecordHead_ + 1) % kOverrunBurst;
      if (countRecent(m.overrunRecord_, now) == kOverrunBurst) {
        std::fill(std::begin(m.overrunRecord_), std::end(m.overrunRecord_), 0u);
        // Back to the buffer length of surplus.
        return surplus - UInt32(bufferLength);
      }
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

UInt32 LBLiveBufferManagerGetBufferLength(LBLiveBufferManager* manager) {
  return UInt32(manager->bufferLength_.load(std::memory_order_relaxed));
}

uint64_t LBLiveBufferManagerGetAverageLatency(LBLiveBufferManager* manager) {
  double sum = 0;
  for (UInt32 count : manager->bufferFillCountRecord_) sum += double(count);
  return uint64_t(sum / 10.0 / manager->clientFormat_.mSampleRate * plat::hostTicksPerSecond());
}
