/*
 * Moves single channels between buffer lists and float arrays, and owns such lists in PcmBuffer.
 * Reads and writes derive the layout from the description on each call, then hand address and
 * stride to the codec; they do not check the list, so its shape and room must be settled
 * beforehand, as pcmListFits does. A PcmBuffer keeps its list header and its samples in two heap
 * blocks.
 */
#include "audio/PcmSamples.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "audio/PcmCodec.h"

namespace plat {
namespace {

// The float codec takes 16- and 32-bit integer, 8.24 fixed point and 32-bit
// float, at most kMaxPcmChannels channels.
std::optional<PcmLayout> layoutOf(const AudioStreamBasicDescription& f) {
  const auto l = pcmLayoutOf(f);
  if (!l || l->channels > kMaxPcmChannels || l->kind == PcmSampleKind::Float64) return {};
  // Drops fixed-point positions that pcmLayoutOf accepts, such as 16 fraction bits.
  if (l->kind == PcmSampleKind::Int32 && l->fractionBits != 0 && l->fractionBits != 24) return {};
  return l;
}

bool nonInterleaved(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsNonInterleaved; }

}  // namespace

bool pcmFormatSupported(const AudioStreamBasicDescription& f) { return layoutOf(f).has_value(); }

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
  const auto l = layoutOf(f);
  if (!l) {
    // A refused format still fills dst, with silence, so no stale samples stay in it.
    std::fill(dst, dst + frames, 0.0f);
    return;
  }
  pcmDecode(*l, pcmSampleAddress(*l, list->mBuffers, channel, 0), l->stride(), frames, dst);
}

void pcmWriteChannel(const AudioStreamBasicDescription& f, AudioBufferList* list, UInt32 channel, UInt32 frames,
                     const float* src) {
  const auto l = layoutOf(f);
  if (!l) return;
  pcmEncode(*l, src, frames, pcmSampleAddress(*l, list->mBuffers, channel, 0), l->stride());
}

// Clears the byte size each buffer states now, not its capacity: after a size was shrunk, the tail
// keeps its old samples.
void pcmZero(AudioBufferList* list) {
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
    if (list->mBuffers[i].mData) std::memset(list->mBuffers[i].mData, 0, list->mBuffers[i].mDataByteSize);
}

// The buffers share one zeroed block. Non-interleaved stereo float with 512 frames takes 4 * 512 =
// 2048 bytes per buffer, so the second starts at offset 2048.
PcmBuffer::PcmBuffer(const AudioStreamBasicDescription& f, UInt32 frames) : format_(f), frames_(frames) {
  const bool ni = nonInterleaved(f);
  const UInt32 buffers = ni ? f.mChannelsPerFrame : 1;
  const std::size_t bytesPerBuffer = std::size_t(f.mBytesPerFrame) * frames;
  list_ = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(buffers)));
  // Asks for at least 16 bytes, since calloc may return null for size 0, which would pass for a
  // failed allocation below.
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

// The source keeps null pointers and no frames, so its destructor frees nothing.
PcmBuffer::PcmBuffer(PcmBuffer&& o) noexcept
    : format_(o.format_), list_(std::exchange(o.list_, nullptr)), storage_(std::exchange(o.storage_, nullptr)),
      frames_(std::exchange(o.frames_, 0)) {}

PcmBuffer& PcmBuffer::operator=(PcmBuffer&& o) noexcept {
  // Moving onto itself would free the blocks it is about to keep.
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
    // The data pointer is set again as well, in case a callee pointed the buffer at memory of its
    // own.
    list_->mBuffers[i].mData = storage_ + i * bytesPerBuffer;
    list_->mBuffers[i].mNumberChannels = ni ? 1 : format_.mChannelsPerFrame;
    // Limited to the storage: asking for 600 frames of a 512-frame buffer gives 512.
    list_->mBuffers[i].mDataByteSize = std::min(frames, frames_) * format_.mBytesPerFrame;
  }
}

}  // namespace plat
