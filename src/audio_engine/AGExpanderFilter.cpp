/*
 * Gates 16-bit audio by way of float scratch arrays: a callback pulls its input, takes one peak
 * over the channels, moves a four-state machine with it, scales the scratch and writes it back.
 * The multiplier, from 0 (shut) to 1 (open), is carried from call to call, and the gain is ratio +
 * multiplier * (1 - ratio). Paths that need no gain change return before the write back.
 * Calibration makes a round trip: the main thread stores a start time, the callback collects the
 * peak, and a message brings the end back to the main thread, which sets the thresholds.
 */
#include "audio_engine/AGExpanderFilter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/internal/AGMainThreadLiveness.h"
#include "dsp/VectorOps.h"
#include "sys/HostTime.h"

namespace {

constexpr double kFullScale = 32767.0;
constexpr double kCalibrationSeconds = 2.0;

// Copied as bytes into the message. The serial travels with the pointer so the main thread can
// check that this very filter still exists before it uses it.
struct CalibrationMessage {
  AGExpanderFilter* filter;
  uint64_t serial;
};

// The callback treats each buffer as one channel of int16_t, so a format that fails any of these
// tests has to pass through ungated.
bool isSigned16BitNonInterleaved(const AudioStreamBasicDescription& f) {
  return f.mFormatID == kAudioFormatLinearPCM && f.mBitsPerChannel == 16 &&
         (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) && !(f.mFormatFlags & kAudioFormatFlagIsFloat) &&
         (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

}  // namespace

// All allocation happens here, on construction, so the audio thread only reads a finished set. The
// format test is also done once and kept as a flag.
struct AGExpanderFilter::Buffers {
  explicit Buffers(const AudioStreamBasicDescription& format)
      : clientFormat(format),
        converter(std::make_unique<AGFloatConverter>(format)),
        scratch(std::max<UInt32>(format.mChannelsPerFrame, 1), std::vector<float>(kScratchFrames)),
        usable(isSigned16BitNonInterleaved(format)) {}

  AudioStreamBasicDescription clientFormat;
  std::unique_ptr<AGFloatConverter> converter;
  std::vector<std::vector<float>> scratch;
  bool usable;
};

AGExpanderFilter::AGExpanderFilter(AGAudioController* audioController)
    : audioController_(audioController),
      buffers_(std::make_unique<Buffers>(audioController->audioDescription())),
      serial_(AGMainThreadLiveness::add(this)) {
  // The callback dereferences this pointer without a null test, so it has to be set before the
  // filter is put to use.
  live_.store(buffers_.get(), std::memory_order_seq_cst);
  setThreshold(-13.0);
  assignPreset(2);
}

// A calibration message still on its way then finds the filter gone and is dropped.
AGExpanderFilter::~AGExpanderFilter() { AGMainThreadLiveness::remove(this); }

// Dividing by 10 makes this a power ratio: -13 dB gives 0.0501 * 32767, truncated to 1642, while
// +10 dB would give 327670 and is held at 65535.
uint16_t AGExpanderFilter::levelFromDecibels(double dB) {
  const double level = std::pow(10.0, dB / 10.0) * kFullScale;
  // The field is 16 bits wide: saturate rather than wrap.
  return uint16_t(std::clamp(std::trunc(level), 0.0, 65535.0));
}

// Level 0 gives minus infinity, which levelFromDecibels turns back into 0.
double AGExpanderFilter::decibelsFromLevel(uint16_t level) {
  return double(10.0f * std::log10(float(level) / float(kFullScale)));
}

void AGExpanderFilter::setThreshold(double dB) {
  thresholdOffset_.store(1.0, std::memory_order_relaxed);
  threshold_.store(levelFromDecibels(dB), std::memory_order_relaxed);
  offThreshold_.store(levelFromDecibels(dB - hysteresisDB_), std::memory_order_relaxed);
}

double AGExpanderFilter::threshold() const {
  const double dB = decibelsFromLevel(thresholdLevel());
  const double offset = thresholdOffset_.load(std::memory_order_relaxed);
  if (offset == 1.0) return dB;
  // A stored 1642 is about -13 dB; with an offset of 10 that becomes -3, which the cap brings down
  // to -5.
  return std::min(dB + 10.0 * std::log10(offset), -5.0);
}

void AGExpanderFilter::setHysteresis(double dB) {
  hysteresisDB_ = dB;
  // The decibel figure is not kept, so it is worked back from the stored level: 1642 with 5 dB of
  // hysteresis gives 519.
  offThreshold_.store(levelFromDecibels(decibelsFromLevel(thresholdLevel()) - dB), std::memory_order_relaxed);
  preset_ = -1;
}

void AGExpanderFilter::setRatio(float ratio) {
  ratio_.store(ratio, std::memory_order_relaxed);
  preset_ = -1;
}

// The callback converts the seconds to frames on each block it ramps, so a change takes effect in
// the middle of a ramp too.
void AGExpanderFilter::setAttack(double seconds) {
  attack_.store(seconds, std::memory_order_relaxed);
  preset_ = -1;
}

void AGExpanderFilter::setDecay(double seconds) {
  decay_.store(seconds, std::memory_order_relaxed);
  preset_ = -1;
}

void AGExpanderFilter::assignPreset(int preset) {
  preset_ = preset;
  struct Preset {
    float ratio;
    double thresholdOffset, attack, decay;
  };
  // Shut, the three ratios leave about -9.5 dB, -18 dB and silence. The offset of 10 divides both
  // levels when the callback compares, so a stored 1642 acts as 164.2.
  static constexpr Preset kPresets[] = {
      {1.0f / 3.0f, 10.0, 0.005, 0.05},
      {0.125f, 1.0, 0.005, 0.1},
      {0.0f, 1.0, 0.001, 0.175},
  };
  // Takes back only the offset; the ratio, times and hysteresis stay as they were.
  if (preset == -1) {
    thresholdOffset_.store(1.0, std::memory_order_relaxed);
    return;
  }
  if (preset < 0 || preset > 2) return;
  const Preset& p = kPresets[preset];
  ratio_.store(p.ratio, std::memory_order_relaxed);
  // Stored as is: the release threshold follows at the next setThreshold
  // or setHysteresis.
  hysteresisDB_ = 5.0;
  thresholdOffset_.store(p.thresholdOffset, std::memory_order_relaxed);
  setAttack(p.attack);
  setDecay(p.decay);
}

// A second start during a calibration replaces the first completion, which is then not called, and
// begins the two seconds again.
void AGExpanderFilter::startCalibratingWithCompletionBlock(std::function<void()> completion) {
  calibrateCompletionBlock_ = std::move(completion);
  // With a floor of 2, complete silence still ends in a threshold of 5 at an offset of 1.
  calibrationMaxValue_.store(2, std::memory_order_relaxed);
  // release: the reset maximum is visible once the start is.
  calibrationStartTime_.store(plat::hostTime(), std::memory_order_release);
}

void AGExpanderFilter::calibrationFinished(AGAudioController*, void* userInfo, int32_t) {
  CalibrationMessage message;
  std::memcpy(&message, userInfo, sizeof message);
  if (AGMainThreadLiveness::alive(message.filter, message.serial)) message.filter->finishCalibration();
}

void AGExpanderFilter::finishCalibration() {
  // The cap applies before the offset. A peak of 100 gives 103, stored as 1030 at an offset of 10;
  // a capped 10361 would give 103610 there and saturates.
  const int v = std::min(calibrationMaxValue_.load(std::memory_order_relaxed) + 3, kMaxCalibratedThreshold);
  const double scaled = std::trunc(v * thresholdOffset_.load(std::memory_order_relaxed));
  // Preset 0 stores ten times the level: saturate rather than wrap.
  threshold_.store(uint16_t(std::clamp(scaled, 0.0, 65535.0)), std::memory_order_relaxed);
  // Must follow the store above, because thresholdLevel() reads the new value back.
  offThreshold_.store(levelFromDecibels(decibelsFromLevel(thresholdLevel()) - hysteresisDB_),
                      std::memory_order_relaxed);
  // Moved out and cleared before the call, so the completion can start another calibration without
  // its new block being wiped.
  auto completion = std::move(calibrateCompletionBlock_);
  calibrateCompletionBlock_ = nullptr;
  if (completion) completion();
}

// The reference points into the current buffers, so it must not be kept across setClientFormat.
const AudioStreamBasicDescription& AGExpanderFilter::clientFormat() const { return buffers_->clientFormat; }

AGFloatConverter* AGExpanderFilter::floatConverter() const { return buffers_->converter.get(); }

void AGExpanderFilter::setClientFormat(const AudioStreamBasicDescription& format) {
  audioController_->swapStateAfterRender(live_, buffers_, std::make_unique<Buffers>(format));
}

void AGExpanderFilter::ramp(Buffers& buffers, UInt32 channels, UInt32 n, float step) {
  const float ratio = ratio_.load(std::memory_order_relaxed);
  for (UInt32 c = 0; c < channels; ++c) {
    // Each channel starts from the same gain, as the caller moves the multiplier only after the
    // ramp. Ratio 0.125 and multiplier 0.5 give 0.5625.
    float start = ratio + multiplier_ * (1.0f - ratio);
    float* samples = buffers.scratch[c].data();
    plat::rampMultiply(samples, &start, step, samples, n);
  }
}

void AGExpanderFilter::scaleAll(Buffers& buffers, UInt32 channels, UInt32 from, UInt32 frames, float gain) {
  // Also keeps the unsigned frames - from below from wrapping.
  if (from >= frames) return;
  for (UInt32 c = 0; c < channels; ++c) {
    float* samples = buffers.scratch[c].data() + from;
    plat::scale(samples, gain, samples, frames - from);
  }
}

OSStatus AGExpanderFilter::filter(AGAudioFilter* filter, AGAudioController* controller, AGAudioFilterProducer producer,
                                  void* producerToken, const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGExpanderFilter*>(filter);
  // The scratch arrays bound a call; more would overrun them.
  if (frames > kScratchFrames) return kAudioUnitErr_TooManyFramesToProcess;
  // One set of buffers for the whole call, however long the input takes.
  Buffers& buffers = *self->live_.load(std::memory_order_seq_cst);
  // The producer gets the frame count by address, so everything after this works with the count it
  // leaves there.
  const OSStatus status = producer(producerToken, audio, &frames);
  if (status != noErr) return status;
  const UInt32 channels = audio->mNumberBuffers;
  if (!buffers.usable || channels > buffers.scratch.size()) return noErr;  // not a format it can gate

  // One peak drives one gain, so a loud sound in one channel opens them all together.
  float peak = 0.0f;
  for (UInt32 c = 0; c < channels; ++c) {
    plat::int16ToFloat(static_cast<const int16_t*>(audio->mBuffers[c].mData), buffers.scratch[c].data(), frames);
    peak = std::max(peak, plat::maxMagnitude(buffers.scratch[c].data(), frames));
  }

  // acquire: pairs with the release in startCalibratingWithCompletionBlock.
  const uint64_t calibrationStart = self->calibrationStartTime_.load(std::memory_order_acquire);
  if (calibrationStart != 0) {
    const int value = int(peak);
    if (value > self->calibrationMaxValue_.load(std::memory_order_relaxed)) {
      self->calibrationMaxValue_.store(value, std::memory_order_relaxed);
    }
    if (plat::hostTime() - calibrationStart >= plat::secondsToHostTicks(kCalibrationSeconds)) {
      // Cleared before the message goes out, so later blocks stop collecting and do not send it
      // again. The block that ends the calibration passes ungated.
      self->calibrationStartTime_.store(0, std::memory_order_relaxed);
      const CalibrationMessage message{self, self->serial_};
      AGAudioControllerSendAsynchronousMessageToMainThread(controller, &calibrationFinished, &message,
                                                           int32_t(sizeof message));
      return noErr;
    }
  }

  const double offset = self->thresholdOffset_.load(std::memory_order_relaxed);
  int& state = self->state_;
  // Between the two levels the state holds: with 1642 and 519 at an offset of 1, a peak of 600
  // keeps an open gate open but does not open a closed one. A turn in the middle of a ramp keeps
  // the multiplier, so the gain does not jump.
  if ((state == Opening || state == Open) && peak < self->offThresholdLevel() / offset) {
    state = Closing;
  } else if ((state == Closed || state == Closing) && peak > self->thresholdLevel() / offset) {
    state = Opening;
  }

  const float ratio = self->ratio_.load(std::memory_order_relaxed);
  float& multiplier = self->multiplier_;
  switch (state) {
    case Closed:
      scaleAll(buffers, channels, 0, frames, ratio);
      break;
    case Opening: {
      const int64_t a = AGAudioControllerSecondsToFrames(controller, self->attack_.load(std::memory_order_relaxed));
      if (a < 1) {  // a ramp shorter than a frame: open at once
        multiplier = 1.0f;
        state = Open;
        return noErr;
      }
      // Only the rest of the ramp is run: an attack of 100 frames at multiplier 0.25 needs 75, and
      // the frames after them keep unity gain, as in an open gate.
      const auto n = UInt32(std::min<double>(frames, std::trunc(double(a) * (1.0 - multiplier))));
      self->ramp(buffers, channels, n, (1.0f - ratio) / float(a));
      multiplier += float(n) / float(a);
      // Truncation and float rounding can leave the sum just short of 1; snapping it lets the
      // state reach Open.
      if (multiplier > 0.999f) {
        multiplier = 1.0f;
        state = Open;
      }
      break;
    }
    case Open:
      // The samples in audio have not been written to, so an open gate passes them bit for bit.
      return noErr;
    case Closing: {
      const int64_t d = AGAudioControllerSecondsToFrames(controller, self->decay_.load(std::memory_order_relaxed));
      if (d < 1) {  // a ramp shorter than a frame: close at once
        multiplier = 0.0f;
        state = Closed;
        scaleAll(buffers, channels, 0, frames, ratio);
        break;
      }
      // A decay of 1000 frames at multiplier 0.25 needs 250; in a block of 512 the other 262 are
      // scaled below.
      const auto n = UInt32(std::min<double>(frames, std::trunc(double(d) * multiplier)));
      self->ramp(buffers, channels, n, -(1.0f - ratio) / float(d));
      multiplier -= float(n) / float(d);
      if (multiplier < 0.001f) {
        multiplier = 0.0f;
        state = Closed;
      }
      // Past the ramp's end the gate is shut: those frames get the ratio,
      // not the unity gain they came with.
      if (n < frames) scaleAll(buffers, channels, n, frames, ratio);
      break;
    }
    default:
      break;
  }

  // Until here audio still holds the producer's samples, which is what lets the earlier returns
  // pass them unchanged.
  for (UInt32 c = 0; c < channels; ++c) {
    plat::floatToInt16(buffers.scratch[c].data(), static_cast<int16_t*>(audio->mBuffers[c].mData), frames);
  }
  return noErr;
}
