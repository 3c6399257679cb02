#pragma once
// Pulled sources for the inter-app mixer buffer's tests: each plays a sine
// of its own on a common time line, so every delivered frame says which
// source frame it was.

#include <array>
#include <cmath>
#include <cstdint>

#include "audio/Types.h"
#include "interapp/LBMixerBuffer.h"

namespace lbtest {

// 25 µs a frame: frame times are whole host ticks, so lags in frames come
// out exact.
constexpr double kMixRate = 40000;
constexpr uint64_t kT0 = 5'000'000'000ULL;

inline AudioStreamBasicDescription floatStereo() {
  return makeLinearPCMFormat(kMixRate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// Host time of a frame of the common time line.
inline uint64_t hostOfFrame(int64_t frame) { return uint64_t(int64_t(kT0) + frame * 25'000); }

struct SineSource {
  explicit SineSource(double frequency, int64_t startFrame = 0) : frequency(frequency), start(startFrame) {}

  double frequency;
  int64_t start;          // where its frame 0 lies on the common time line
  int64_t pos = 0;        // its next frame
  int64_t end = 1 << 30;  // frames [pos, end) are ready
  int64_t early = 0;      // stamps its audio this many frames early
  bool inactive = false;
  bool unlimited = false;
  int64_t discarded = 0;             // frames taken without a list
  std::array<UInt32, 64> renders{};  // frame counts of renders into a list
  int renderCount = 0;

  float sample(int64_t frame) const {
    return float(0.25 * std::sin(2 * 3.14159265358979323846 * frequency * double(frame) / kMixRate));
  }

  static UInt32 peek(void*, AudioTimeStamp* ts, void* userInfo) {
    auto* s = static_cast<SineSource*>(userInfo);
    if (s->inactive) return LBMixerBufferSourceInactive;
    ts->mHostTime = hostOfFrame(s->start + s->pos - s->early);
    ts->mSampleTime = double(s->pos);
    ts->mFlags = kAudioTimeStampSampleHostTimeValid;
    if (s->unlimited) return LBMixerBufferUnlimited;
    return s->end > s->pos ? UInt32(s->end - s->pos) : 0;
  }

  // Writes float samples into every buffer of a float list.
  static void render(void*, UInt32 frames, AudioBufferList* list, void* userInfo) {
    auto* s = static_cast<SineSource*>(userInfo);
    if (!list) {
      s->discarded += frames;
    } else {
      if (s->renderCount < int(s->renders.size())) s->renders[std::size_t(s->renderCount++)] = frames;
      for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        auto* data = static_cast<float*>(list->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) data[i] = s->sample(s->pos + i);
      }
    }
    s->pos += frames;
  }

  void registerWith(LBMixerBuffer& mixer) { mixer.setRenderCallback(&render, &peek, this, this); }
};

}  // namespace lbtest
