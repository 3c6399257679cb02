#include "audio_engine/AGLimiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "dsp/VectorOps.h"

namespace {

constexpr int64_t kNone = INT32_MAX;

// The gain that brings `peak` to `level`, rounded down until the product
// really is at or below it; any smaller magnitude then stays below too, as
// rounding keeps the order of products.
float gainFor(float level, float peak) {
  float gain = level / peak;
  while (gain > 0.0f && gain * peak > level) gain = std::nextafter(gain, 0.0f);
  return gain;
}

}  // namespace

// A run of frames ahead of the current position: part of the caller's
// arrays (list null) or one queued block.
struct AGLimiter::Segment {
  float* const* arrays;
  int64_t arraysOffset;
  const AudioBufferList* list;
  const float* channel(UInt32 c) const {
    return list ? static_cast<const float*>(list->mBuffers[c].mData) : arrays[c] + arraysOffset;
  }
};

AGLimiter::AGLimiter(uint64_t numberOfChannels, float sampleRate) {
  const auto channels = UInt32(std::min<uint64_t>(numberOfChannels, kMaxChannels));
  audioDescription_.mSampleRate = sampleRate;
  audioDescription_.mFormatID = kAudioFormatLinearPCM;
  audioDescription_.mFormatFlags =
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  audioDescription_.mBytesPerPacket = 4;
  audioDescription_.mFramesPerPacket = 1;
  audioDescription_.mBytesPerFrame = 4;
  audioDescription_.mChannelsPerFrame = channels;
  audioDescription_.mBitsPerChannel = 32;

  // Room for the frames plus the block headers of small blocks.
  const bool mapped = RBCircularBufferInit(&buffer_, int32_t(std::max<UInt32>(channels, 1) * kQueueFrames * 4 + 65536));
  assert(mapped && "buffer");
  (void)mapped;

  const std::size_t listSize = audioBufferListSize(channels);
  listStorage_ = std::make_unique<std::byte[]>(2 * listSize + alignof(AudioBufferList));
  enqueueList_ = new (listStorage_.get()) AudioBufferList;
  dequeueList_ = new (listStorage_.get() + listSize) AudioBufferList;
  for (AudioBufferList* list : {enqueueList_, dequeueList_}) {
    list->mNumberBuffers = channels;
    for (UInt32 c = 0; c < channels; ++c) list->mBuffers[c] = AudioBuffer{1, 0, nullptr};
  }
}

AGLimiter::~AGLimiter() { RBCircularBufferCleanup(&buffer_); }

bool AGLimiterEnqueue(AGLimiter* limiter, float* const* buffers, UInt32 frames, const AudioTimeStamp* timestamp) {
  AudioBufferList* list = limiter->enqueueList_;
  for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
    list->mBuffers[c].mData = buffers[c];
    list->mBuffers[c].mDataByteSize = frames * 4;
  }
  return RBCircularBufferCopyAudioBufferList(&limiter->buffer_, list, timestamp, frames, &limiter->audioDescription_);
}

UInt32 AGLimiterFillCount(AGLimiter* limiter, AudioTimeStamp* timestamp, UInt32* totalFrames) {
  const UInt32 total = _RBCircularBufferPeek(&limiter->buffer_, timestamp, &limiter->audioDescription_, UINT32_MAX);
  if (totalFrames) *totalFrames = total;
  const UInt32 attack = limiter->attack();
  return total > attack ? total - attack : 0;
}

template <typename Visit>
void AGLimiter::scan(float* const* current, int64_t currentFrames, int64_t start, int64_t end, Visit&& visit) {
  int64_t base = 0;
  auto visitRun = [&](const Segment& segment, int64_t frames) {
    const int64_t from = std::max<int64_t>(start - base, 0);
    const int64_t to = std::min<int64_t>(end - base, frames);
    const bool more = from >= to || visit(segment, base, from, to);
    base += frames;
    return more && base < end;
  };
  if (!visitRun(Segment{current, 0, nullptr}, currentFrames)) return;
  for (AudioBufferList* list = RBCircularBufferNextBufferList(&buffer_, nullptr); list;
       list = RBCircularBufferNextBufferListAfter(&buffer_, list, nullptr)) {
    if (!visitRun(Segment{nullptr, 0, list}, int64_t(list->mBuffers[0].mDataByteSize / 4))) return;
  }
}

bool AGLimiter::findFirst(float* const* current, int64_t currentFrames, int64_t start, int64_t length,
                          float threshold, bool strictly, Found* found) {
  const UInt32 channels = numberOfChannels();
  bool hit = false;
  scan(current, currentFrames, start, start + length, [&](const Segment& s, int64_t base, int64_t from, int64_t to) {
    // The earliest frame of any channel decides: a later one in a channel
    // searched first would let the earlier one pass unlimited.
    int64_t first = to;
    for (UInt32 c = 0; c < channels; ++c) {
      const float* samples = s.channel(c);
      for (int64_t i = from; i < first; ++i) {
        const float m = std::fabs(samples[i]);
        if (strictly ? m > threshold : m >= threshold) {
          first = i;
          break;
        }
      }
    }
    if (first == to) return true;
    float loudest = 0.0f;
    for (UInt32 c = 0; c < channels; ++c) loudest = std::max(loudest, std::fabs(s.channel(c)[first]));
    *found = Found{base + first, loudest};
    hit = true;
    return false;
  });
  return hit;
}

AGLimiter::Found AGLimiter::findPeak(float* const* current, int64_t currentFrames, int64_t start, int64_t length) {
  const UInt32 channels = numberOfChannels();
  Found peak{start, -1.0f};
  scan(current, currentFrames, start, start + length, [&](const Segment& s, int64_t base, int64_t from, int64_t to) {
    for (UInt32 c = 0; c < channels; ++c) {
      std::size_t index = 0;
      const float m = plat::maxMagnitude(s.channel(c) + from, std::size_t(to - from), &index);
      if (m > peak.magnitude) peak = Found{base + from + int64_t(index), m};
    }
    return true;
  });
  peak.magnitude = std::max(peak.magnitude, 0.0f);
  return peak;
}

void AGLimiter::ramp(float* const* audio, int64_t position, int64_t n, float target, int64_t over) {
  const float step = (target - gain_) / float(over);
  float next = gain_;
  for (UInt32 c = 0; c < numberOfChannels(); ++c) {
    next = gain_;
    plat::rampMultiply(audio[c] + position, &next, step, audio[c] + position, std::size_t(n));
  }
  gain_ = next;
}

int64_t AGLimiter::step(float* const* audio, int64_t remaining) {
  const int64_t attack = this->attack();
  const int64_t hold = this->hold();
  const int64_t decay = this->decay();
  const float level = this->level();
  // `audio` starts at the current position; the scans see its `remaining`
  // frames, then the queue.
  const int64_t ahead = remaining;
  int64_t n = 0;

  switch (state_) {
    case Idle: {
      if (framesToNextTrigger_ == kNone) {
        Found found;
        if (findFirst(audio, ahead, 0, attack + remaining, level, false, &found)) {
          framesToNextTrigger_ = found.position;
          triggerValue_ = found.magnitude;
        }
      }
      if (framesToNextTrigger_ == kNone || framesToNextTrigger_ > attack) {
        const int64_t toAttack = framesToNextTrigger_ == kNone ? kNone : framesToNextTrigger_ - attack;
        n = std::min(remaining, toAttack);
        if (n == toAttack) state_ = Attack;
      } else {
        state_ = Attack;
      }
      break;
    }
    case Attack: {
      const Found peak = findPeak(audio, ahead, framesToNextTrigger_, attack + framesToNextTrigger_);
      triggerValue_ = std::max(triggerValue_, peak.magnitude);
      n = std::min(remaining, framesToNextTrigger_);
      const float target = gainFor(level, triggerValue_);
      if (n >= 1) ramp(audio, 0, n, target, framesToNextTrigger_);
      if (n == framesToNextTrigger_) {
        // The trigger frame comes next: exactly the target, not the ramp's
        // rounded end.
        gain_ = target;
        state_ = Hold;
      }
      break;
    }
    case Hold: {
      const int64_t holdLeft = hold - framesSinceLastTrigger_;
      const int64_t w = framesToNextTrigger_ == kNone ? std::max<int64_t>(holdLeft, 0) : hold + framesToNextTrigger_;
      // The first frame louder than the trigger, not the loudest: frames
      // between here and the loudest may be louder than the held gain allows,
      // and the attack to the loudest would ramp over them from too high.
      Found louder;
      const bool isLouder = findFirst(audio, ahead, 0, attack + w, triggerValue_, true, &louder);
      const Found peak = isLouder ? louder : findPeak(audio, ahead, 0, attack + w);
      if (isLouder) {
        framesToNextTrigger_ = louder.position;
        triggerValue_ = louder.magnitude;
        const int64_t d = louder.position - attack;
        if (d <= 0) {
          state_ = Attack;
        } else {
          n = std::min(w, d);
          if (n == d) state_ = Attack;
        }
      } else if (peak.magnitude >= level) {
        framesToNextTrigger_ = peak.position;
        n = std::min(w, std::max(peak.position, holdLeft));
      } else {
        n = w;
        // Past the hold window (a late trigger can leave it behind) the
        // decay starts too.
        if (w >= holdLeft) state_ = Decay;
      }
      n = std::min(n, remaining);
      for (UInt32 c = 0; c < numberOfChannels(); ++c) plat::scale(audio[c], gain_, audio[c], std::size_t(n));
      break;
    }
    case Decay: {
      const int64_t rampLength = hold - framesSinceLastTrigger_ + decay;
      n = std::clamp<int64_t>(rampLength, 0, remaining);
      Found found;
      if (findFirst(audio, ahead, 0, n + attack, level, false, &found)) {
        framesToNextTrigger_ = found.position;
        triggerValue_ = found.magnitude;
        const int64_t d = std::max<int64_t>(found.position - attack, 0);
        n = std::min(n, d);
        if (n == d) state_ = Attack;
      } else if (n >= rampLength) {
        state_ = Idle;
      }
      if (n < 1) {
        gain_ = 1.0f;
      } else {
        ramp(audio, 0, n, 1.0f, rampLength);
      }
      break;
    }
    default:
      break;
  }

  if (framesSinceLastTrigger_ != kNone) {
    framesSinceLastTrigger_ += n;
    if (framesSinceLastTrigger_ > hold + decay) framesSinceLastTrigger_ = kNone;
  }
  if (framesToNextTrigger_ != kNone) {
    framesToNextTrigger_ -= n;
    // A trigger at the current position that the attack has yet to reach
    // stays pending: cleared, the attack would ramp towards nothing.
    if (framesToNextTrigger_ <= 0 && state_ != Attack) {
      framesSinceLastTrigger_ = -framesToNextTrigger_;
      framesToNextTrigger_ = kNone;
    }
  }
  return n;
}

void AGLimiterDequeue(AGLimiter* limiter, float* const* buffers, UInt32* ioFrames, AudioTimeStamp* timestamp) {
  UInt32 frames = std::min(*ioFrames, AGLimiterFillCount(limiter, nullptr, nullptr));
  AudioBufferList* list = limiter->dequeueList_;
  for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
    list->mBuffers[c].mData = buffers[c];
    list->mBuffers[c].mDataByteSize = frames * 4;
  }
  if (frames > 0) {
    RBCircularBufferDequeueBufferListFrames(&limiter->buffer_, &frames, list, timestamp, &limiter->audioDescription_);
  } else if (timestamp) {
    *timestamp = AudioTimeStamp{};
  }
  *ioFrames = frames;

  // Arrays that start at the current position, for the steps and scans.
  const UInt32 channels = limiter->numberOfChannels();
  float* at[AGLimiter::kMaxChannels];
  int stalled = 0;
  for (int64_t position = 0; position < int64_t(frames);) {
    for (UInt32 c = 0; c < channels; ++c) at[c] = buffers[c] + position;
    const int64_t n = limiter->step(at, int64_t(frames) - position);
    position += n;
    // State changes take no frames; a run of them without progress (no
    // hold and no decay) would only spin, so the rest keeps the current
    // gain, clipped where even that lets a sample above the level.
    stalled = n > 0 ? 0 : stalled + 1;
    if (stalled > 8) {
      const float level = limiter->level();
      const auto rest = std::size_t(int64_t(frames) - position);
      for (UInt32 c = 0; c < channels; ++c) {
        plat::scale(at[c], limiter->gain_, at[c], rest);
        for (std::size_t i = 0; i < rest; ++i) at[c][i] = std::clamp(at[c][i], -level, level);
      }
      break;
    }
  }
}
