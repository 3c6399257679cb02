/*
 * Measures the level of passing audio by converting each block to float in a scratch list, then
 * updating a running peak and an average magnitude. Results go to the reader through atomics, and
 * reading requests a reset that the next measured block carries out, so read itself never touches
 * the plain accumulators. The converter and its scratch list travel as a pair through creation,
 * exchange and disposal.
 */
#include "audio_engine/internal/AGLevelMeter.h"

#include <algorithm>
#include <cmath>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

AGLevelMeter::Converter AGLevelMeter::makeConverter(const AudioStreamBasicDescription& format) {
  Converter parts;
  // The caller owns both parts and must pass them to dispose, since the struct is copied around
  // freely.
  parts.converter = new AGFloatConverter(format);
  parts.scratch =
      AGAudioBufferListCreate(&parts.converter->floatingPointAudioDescription(), int(kAGMaximumFramesPerSlice));
  return parts;
}

void AGLevelMeter::dispose(const Converter& parts) {
  delete parts.converter;
  AGAudioBufferListDispose(parts.scratch);
}

void AGLevelMeter::measure(AudioBufferList* audio, UInt32 frames) {
  // Acquire: pairs with the release that published the converter.
  if (enabled_.load(std::memory_order_acquire)) update(audio, frames);
}

void AGLevelMeter::update(AudioBufferList* audio, UInt32 frames) {
  AudioBufferList* scratch = parts_.scratch;
  if (!parts_.converter || !scratch) return;
  // Exchange clears the request while testing it, so one read causes one reset. It comes before
  // the empty-block check, so even a block of zero frames restarts the figures.
  if (reset_.exchange(false, std::memory_order_relaxed)) {
    average_.store(0, std::memory_order_relaxed);
    meanAccumulator_ = 0;
    meanBlockCount_ = 0;
    peak_.store(0, std::memory_order_relaxed);
  }
  // The scratch buffers were allocated for this many frames; the rest of a longer block goes
  // unmeasured.
  frames = std::min(frames, kAGMaximumFramesPerSlice);
  if (frames == 0) return;
  for (UInt32 b = 0; b < scratch->mNumberBuffers; ++b) scratch->mBuffers[b].mDataByteSize = frames * sizeof(float);
  if (!AGFloatConverterToFloatBufferList(parts_.converter, audio, scratch, frames)) return;

  float peak = peak_.load(std::memory_order_relaxed);
  for (UInt32 b = 0; b < scratch->mNumberBuffers; ++b) {
    const auto* samples = static_cast<const float*>(scratch->mBuffers[b].mData);
    float largest = 0;
    double sum = 0;
    for (UInt32 i = 0; i < frames; ++i) {
      const float magnitude = std::fabs(samples[i]);
      largest = std::max(largest, magnitude);
      sum += magnitude;
    }
    peak = std::max(peak, largest);
    // Every channel of every block adds one mean with equal weight, whatever its length: channel
    // means of 0.2 and 0.4 average to 0.3.
    meanAccumulator_ += sum / frames;
    ++meanBlockCount_;
  }
  peak_.store(peak, std::memory_order_relaxed);
  if (meanBlockCount_ > 0) average_.store(float(meanAccumulator_ / meanBlockCount_), std::memory_order_relaxed);
}

void AGLevelMeter::enable(const AudioStreamBasicDescription& format) {
  // Without a valid rate the parts stay as they were; if there are none, update returns early
  // until exchange supplies them.
  if (format.mSampleRate > 0) parts_ = makeConverter(format);
  // Release: the converter and scratch list are in place before the flag.
  enabled_.store(true, std::memory_order_release);
}

void AGLevelMeter::read(float* averagePower, float* peakLevel) {
  // A stored 0.1 gives -10, 1 gives 0, and silence gives negative infinity.
  if (averagePower) *averagePower = 10.0f * std::log10(average_.load(std::memory_order_relaxed));
  if (peakLevel) *peakLevel = 10.0f * std::log10(peak_.load(std::memory_order_relaxed));
  reset_.store(true, std::memory_order_relaxed);
}

void AGLevelMeter::clear() {
  dispose(parts_);
  parts_ = {};
  enabled_.store(false, std::memory_order_relaxed);
  meanAccumulator_ = 0;
  meanBlockCount_ = 0;
  peak_.store(0, std::memory_order_relaxed);
  average_.store(0, std::memory_order_relaxed);
  reset_.store(false, std::memory_order_relaxed);
}

// Ownership of the replaced pair passes to the caller, while the flag and the figures so far carry
// on.
AGLevelMeter::Converter AGLevelMeter::exchange(const Converter& next) {
  const Converter replaced = parts_;
  parts_ = next;
  return replaced;
}
