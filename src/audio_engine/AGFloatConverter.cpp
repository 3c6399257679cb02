/*
 * Translates audio buffers in both directions between one stream format and separate 32-bit float
 * channels at the same rate. Building for a format settles which path later calls take: a plain
 * memory copy when the format already is the float one, otherwise a pair of system converters, one
 * per direction. Each conversion call points a shared scratch list at the caller's float arrays,
 * so the converter works on them directly. Failures come back as false, and a failed converter
 * call also leaves its status in an atomic for later pickup.
 */
#include "audio_engine/AGFloatConverter.h"

#include <cstring>
#include <new>

#include "audio/AudioConverter.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

namespace {

// Converts `frames` frames of `source` into `target` in one pass (the float
// format has the source's rate) and notes a failure.
bool convert(plat::AudioConverter& converter, AudioBufferList* source, AudioBufferList* target, UInt32 frames,
             std::atomic<OSStatus>& lastStatus) {
  const OSStatus status = converter.convertComplexBuffer(frames, *source, *target);
  if (status != noErr) {
    // A newer failure overwrites one not yet collected, so takeConversionFailure yields the latest
    // status, not a history.
    lastStatus.store(status, std::memory_order_relaxed);
    return false;
  }
  return true;
}

}  // namespace

// The float description must be set before build runs, since build compares the source format with
// it and creates both converters from it.
AGFloatConverter::AGFloatConverter(const AudioStreamBasicDescription& sourceFormat)
    : floatAudioDescription_(
          makeLinearPCMFormat(sourceFormat.mSampleRate, sourceFormat.mChannelsPerFrame, 8 * sizeof(float),
                              kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved)) {
  build(sourceFormat);
}

// Defined here because the header merely forward-declares plat::AudioConverter, and destroying the
// unique_ptr members needs the complete type.
AGFloatConverter::~AGFloatConverter() = default;

void AGFloatConverter::setSourceFormat(const AudioStreamBasicDescription& format) {
  if (!AGSameFormat(format, sourceAudioDescription_)) build(format);
}

void AGFloatConverter::build(const AudioStreamBasicDescription& format) {
  toFloatConverter_.reset();
  fromFloatConverter_.reset();
  // The list lives inside scratchStorage_, so the pointer is dropped before the bytes under it are
  // cleared. It stays null in copy mode, where the conversion functions return before using it.
  scratchFloatBufferList_ = nullptr;
  scratchStorage_.clear();
  sourceAudioDescription_ = format;
  copiesOnly_ = AGSameFormat(format, floatAudioDescription_);
  if (copiesOnly_) return;

  if (const OSStatus s = plat::AudioConverter::create(format, floatAudioDescription_, toFloatConverter_); s != noErr) {
    AG_CHECK(s, "AudioConverterNew");
  }
  if (const OSStatus s = plat::AudioConverter::create(floatAudioDescription_, format, fromFloatConverter_);
      s != noErr) {
    AG_CHECK(s, "AudioConverterNew");
  }
  const UInt32 channels = floatAudioDescription_.mChannelsPerFrame;
  scratchStorage_.assign(audioBufferListSize(channels), std::byte{0});
  // AudioBufferList ends in a variable-length array, so it is placed in raw bytes sized for the
  // channel count. The vector keeps ownership, and the list must never be deleted by itself.
  scratchFloatBufferList_ = new (scratchStorage_.data()) AudioBufferList;
  scratchFloatBufferList_->mNumberBuffers = channels;
  // Each entry describes one mono buffer without data; every conversion fills in pointers and
  // sizes.
  for (UInt32 c = 0; c < channels; ++c) scratchFloatBufferList_->mBuffers[c] = AudioBuffer{1, 0, nullptr};
}

bool AGFloatConverterToFloat(AGFloatConverter* converter, AudioBufferList* sourceBuffer, float* const* targetBuffers,
                             UInt32 frames) {
  if (frames == 0) return true;
  const UInt32 channels = converter->floatAudioDescription_.mChannelsPerFrame;
  if (converter->copiesOnly_) {
    // The smaller count bounds the copy: with one source buffer and two float channels, just the
    // first target array is written.
    const UInt32 count = std::min(sourceBuffer->mNumberBuffers, channels);
    for (UInt32 i = 0; i < count; ++i)
      std::memcpy(targetBuffers[i], sourceBuffer->mBuffers[i].mData, frames * sizeof(float));
    return true;
  }
  // A source format that no converter could be made for is not float: it
  // cannot be copied as if it were.
  if (!converter->toFloatConverter_) return false;

  // Buffer 0's size is later written back to every buffer, so the list's buffers must arrive with
  // equal sizes.
  const UInt32 priorSize = sourceBuffer->mBuffers[0].mDataByteSize;
  const UInt32 bytesPerFrame = converter->sourceAudioDescription_.mBytesPerFrame;
  // The sizes must describe exactly this request: 512 frames at 4 bytes per frame give 2048 bytes
  // per buffer, however large the buffer was declared.
  for (UInt32 i = 0; i < sourceBuffer->mNumberBuffers; ++i)
    sourceBuffer->mBuffers[i].mDataByteSize = frames * bytesPerFrame;
  AudioBufferList* scratch = converter->scratchFloatBufferList_;
  for (UInt32 c = 0; c < channels; ++c) {
    scratch->mBuffers[c].mData = targetBuffers[c];
    scratch->mBuffers[c].mDataByteSize = frames * UInt32(sizeof(float));
  }
  const bool ok =
      convert(*converter->toFloatConverter_, sourceBuffer, scratch, frames, converter->lastConversionStatus_);
  // Runs after a failed conversion too, so the caller's list gets its size back either way.
  for (UInt32 i = 0; i < sourceBuffer->mNumberBuffers; ++i) sourceBuffer->mBuffers[i].mDataByteSize = priorSize;
  return ok;
}

bool AGFloatConverterToFloatBufferList(AGFloatConverter* converter, AudioBufferList* sourceBuffer,
                                       AudioBufferList* targetBuffer, UInt32 frames) {
  constexpr UInt32 kMaxChannels = 64;
  const UInt32 channels = converter->floatAudioDescription_.mChannelsPerFrame;
  // Checked before the fixed stack array is filled, which keeps the loop within its 64 entries and
  // avoids allocating.
  if (targetBuffer->mNumberBuffers != channels || channels > kMaxChannels) return false;
  float* targets[kMaxChannels];
  for (UInt32 c = 0; c < channels; ++c) targets[c] = static_cast<float*>(targetBuffer->mBuffers[c].mData);
  return AGFloatConverterToFloat(converter, sourceBuffer, targets, frames);
}

bool AGFloatConverterFromFloat(AGFloatConverter* converter, float* const* sourceBuffers, AudioBufferList* targetBuffer,
                               UInt32 frames) {
  if (frames == 0) return true;
  const UInt32 channels = converter->floatAudioDescription_.mChannelsPerFrame;
  if (converter->copiesOnly_) {
    const UInt32 count = std::min(targetBuffer->mNumberBuffers, channels);
    for (UInt32 i = 0; i < count; ++i)
      std::memcpy(targetBuffer->mBuffers[i].mData, sourceBuffers[i], frames * sizeof(float));
    return true;
  }
  if (!converter->fromFloatConverter_) return false;

  // The scratch list now serves as input, which is why the two directions must not run at the same
  // time.
  AudioBufferList* scratch = converter->scratchFloatBufferList_;
  for (UInt32 c = 0; c < channels; ++c) {
    scratch->mBuffers[c].mData = sourceBuffers[c];
    scratch->mBuffers[c].mDataByteSize = frames * UInt32(sizeof(float));
  }
  const UInt32 priorSize = targetBuffer->mBuffers[0].mDataByteSize;
  const UInt32 bytesPerFrame = converter->sourceAudioDescription_.mBytesPerFrame;
  for (UInt32 i = 0; i < targetBuffer->mNumberBuffers; ++i)
    targetBuffer->mBuffers[i].mDataByteSize = frames * bytesPerFrame;
  const bool ok =
      convert(*converter->fromFloatConverter_, scratch, targetBuffer, frames, converter->lastConversionStatus_);
  // The target reports its earlier size again, not the converted length; callers must go by the
  // frame count.
  for (UInt32 i = 0; i < targetBuffer->mNumberBuffers; ++i) targetBuffer->mBuffers[i].mDataByteSize = priorSize;
  return ok;
}
