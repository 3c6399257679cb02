#include "audio/PcmSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace plat {
namespace {

enum class Kind { Int16, Int32, Fixed824, Float32, Unsupported };

Kind kindOf(const AudioStreamBasicDescription& f) {
  if (f.mFormatID != kAudioFormatLinearPCM) return Kind::Unsupported;
  if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return Kind::Unsupported;
  if (f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > kMaxPcmChannels) return Kind::Unsupported;
  if (f.mFramesPerPacket != 1) return Kind::Unsupported;
  const bool nonInterleaved = f.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
  const UInt32 sampleBytes = f.mBitsPerChannel / 8;
  const UInt32 expectBytes = nonInterleaved ? sampleBytes : sampleBytes * f.mChannelsPerFrame;
  if (f.mBytesPerFrame != expectBytes) return Kind::Unsupported;
  const UInt32 fraction =
      (f.mFormatFlags & kLinearPCMFormatFlagsSampleFractionMask) >> kLinearPCMFormatFlagsSampleFractionShift;
  if (f.mFormatFlags & kAudioFormatFlagIsFloat) return f.mBitsPerChannel == 32 && fraction == 0 ? Kind::Float32 : Kind::Unsupported;
  if (!(f.mFormatFlags & kAudioFormatFlagIsSignedInteger)) return Kind::Unsupported;
  if (f.mBitsPerChannel == 16 && fraction == 0) return Kind::Int16;
  if (f.mBitsPerChannel == 32 && fraction == 0) return Kind::Int32;
  if (f.mBitsPerChannel == 32 && fraction == 24) return Kind::Fixed824;
  return Kind::Unsupported;
}

bool nonInterleaved(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsNonInterleaved; }

// Where channel `channel` lives: buffer, first sample and the stride in samples.
struct Lane {
  unsigned char* base;
  UInt32 stride;
};

Lane laneOf(const AudioStreamBasicDescription& f, const AudioBufferList* list, UInt32 channel) {
  const UInt32 sampleBytes = f.mBitsPerChannel / 8;
  if (nonInterleaved(f)) return {static_cast<unsigned char*>(list->mBuffers[channel].mData), 1};
  return {static_cast<unsigned char*>(list->mBuffers[0].mData) + channel * sampleBytes, f.mChannelsPerFrame};
}

template <typename T>
T clampRound(float v, double scale, double lo, double hi) {
  const double x = std::nearbyint(double(v) * scale);
  return static_cast<T>(std::clamp(x, lo, hi));
}

}  // namespace

bool pcmFormatSupported(const AudioStreamBasicDescription& f) { return kindOf(f) != Kind::Unsupported; }

bool pcmListFits(const AudioStreamBasicDescription& f, const AudioBufferList* list, UInt32 frames) {
  if (!list) return false;
  const UInt32 buffers = nonInterleaved(f) ? f.mChannelsPerFrame : 1;
  if (list->mNumberBuffers != buffers) return false;
  for (UInt32 i = 0; i < buffers; ++i) {
    const AudioBuffer& b = list->mBuffers[i];
    if (!b.mData || b.mDataByteSize < frames * f.mBytesPerFrame) return false;
  }
  return true;
}

void pcmSetByteSizes(const AudioStreamBasicDescription& f, AudioBufferList* list, UInt32 frames) {
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i) list->mBuffers[i].mDataByteSize = frames * f.mBytesPerFrame;
}

void pcmReadChannel(const AudioStreamBasicDescription& f, const AudioBufferList* list, UInt32 channel,
                    UInt32 frames, float* dst) {
  const Lane lane = laneOf(f, list, channel);
  switch (kindOf(f)) {
    case Kind::Int16: {
      auto* s = reinterpret_cast<const int16_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) dst[i] = float(s[i * lane.stride]) * (1.0f / 32768.0f);
      break;
    }
    case Kind::Int32: {
      auto* s = reinterpret_cast<const int32_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) dst[i] = float(double(s[i * lane.stride]) * (1.0 / 2147483648.0));
      break;
    }
    case Kind::Fixed824: {
      auto* s = reinterpret_cast<const int32_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) dst[i] = float(double(s[i * lane.stride]) * (1.0 / 16777216.0));
      break;
    }
    case Kind::Float32: {
      auto* s = reinterpret_cast<const float*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) dst[i] = s[i * lane.stride];
      break;
    }
    case Kind::Unsupported:
      std::fill(dst, dst + frames, 0.0f);
      break;
  }
}

void pcmWriteChannel(const AudioStreamBasicDescription& f, AudioBufferList* list, UInt32 channel, UInt32 frames,
                     const float* src) {
  const Lane lane = laneOf(f, list, channel);
  switch (kindOf(f)) {
    case Kind::Int16: {
      auto* d = reinterpret_cast<int16_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) d[i * lane.stride] = clampRound<int16_t>(src[i], 32768.0, -32768.0, 32767.0);
      break;
    }
    case Kind::Int32: {
      auto* d = reinterpret_cast<int32_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i)
        d[i * lane.stride] = clampRound<int32_t>(src[i], 2147483648.0, -2147483648.0, 2147483647.0);
      break;
    }
    case Kind::Fixed824: {
      // 8.24 carries headroom above full scale; clamp only at its own limits.
      auto* d = reinterpret_cast<int32_t*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i)
        d[i * lane.stride] = clampRound<int32_t>(src[i], 16777216.0, -2147483648.0, 2147483647.0);
      break;
    }
    case Kind::Float32: {
      auto* d = reinterpret_cast<float*>(lane.base);
      for (UInt32 i = 0; i < frames; ++i) d[i * lane.stride] = src[i];
      break;
    }
    case Kind::Unsupported:
      break;
  }
}

void pcmZero(AudioBufferList* list) {
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
    if (list->mBuffers[i].mData) std::memset(list->mBuffers[i].mData, 0, list->mBuffers[i].mDataByteSize);
}

PcmBuffer::PcmBuffer(const AudioStreamBasicDescription& f, UInt32 frames) : format_(f), frames_(frames) {
  const bool ni = nonInterleaved(f);
  const UInt32 buffers = ni ? f.mChannelsPerFrame : 1;
  const std::size_t bytesPerBuffer = std::size_t(f.mBytesPerFrame) * frames;
  list_ = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(buffers)));
  storage_ = static_cast<unsigned char*>(std::calloc(std::max<std::size_t>(bytesPerBuffer * buffers, 16), 1));
  if (!list_ || !storage_) throw std::bad_alloc();
  list_->mNumberBuffers = buffers;
  for (UInt32 i = 0; i < buffers; ++i) {
    list_->mBuffers[i].mNumberChannels = ni ? 1 : f.mChannelsPerFrame;
    list_->mBuffers[i].mData = storage_ + i * bytesPerBuffer;
    list_->mBuffers[i].mDataByteSize = UInt32(bytesPerBuffer);
  }
}

PcmBuffer::~PcmBuffer() {
  std::free(list_);
  std::free(storage_);
}

PcmBuffer::PcmBuffer(PcmBuffer&& o) noexcept
    : format_(o.format_), list_(std::exchange(o.list_, nullptr)), storage_(std::exchange(o.storage_, nullptr)),
      frames_(std::exchange(o.frames_, 0)) {}

PcmBuffer& PcmBuffer::operator=(PcmBuffer&& o) noexcept {
  if (this != &o) {
    std::free(list_);
    std::free(storage_);
    format_ = o.format_;
    list_ = std::exchange(o.list_, nullptr);
    storage_ = std::exchange(o.storage_, nullptr);
    frames_ = std::exchange(o.frames_, 0);
  }
  return *this;
}

void PcmBuffer::prepare(UInt32 frames) {
  if (!list_) return;
  const bool ni = nonInterleaved(format_);
  const std::size_t bytesPerBuffer = std::size_t(format_.mBytesPerFrame) * frames_;
  for (UInt32 i = 0; i < list_->mNumberBuffers; ++i) {
    list_->mBuffers[i].mData = storage_ + i * bytesPerBuffer;
    list_->mBuffers[i].mNumberChannels = ni ? 1 : format_.mChannelsPerFrame;
    list_->mBuffers[i].mDataByteSize = std::min(frames, frames_) * format_.mBytesPerFrame;
  }
}

}  // namespace plat
