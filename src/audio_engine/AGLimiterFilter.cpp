/*
 * Runs a producer's audio through a limiter in place: filter pulls the input, converts it to
 * float, queues it, takes it back out and writes it into the same buffer list. What depends on the
 * format sits together in one Parts object. Hold, decay and level go straight to the current
 * limiter, while a new format or attack builds a fresh Parts that swapIn primes and hands over.
 * The main thread reads through parts_, the render callback through live_.
 */
#include "audio_engine/AGLimiterFilter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGLimiter.h"

struct AGLimiterFilter::Parts {
  // Members are initialised in the order they are declared, and scratch asks the limiter for its
  // channel count, so limiter has to stay declared before scratch. A format with zero channels
  // still gets a limiter with one.
  explicit Parts(const AudioStreamBasicDescription& format)
      : clientFormat(format),
        converter(std::make_unique<AGFloatConverter>(format)),
        limiter(std::make_unique<AGLimiter>(std::max<UInt32>(format.mChannelsPerFrame, 1), float(format.mSampleRate))),
        scratch(limiter->numberOfChannels(), std::vector<float>(kScratchFrames)) {
    // The pointers stay good as long as the Parts lives, since no channel vector is resized after
    // this.
    for (auto& channel : scratch) arrays.push_back(channel.data());
  }

  // Queues `attack` frames of silence: the delay the limiter's look-ahead
  // needs is there from the first block on.
  void prime() {
    // Relies on scratch still holding its initial zeros, so it has to run before a filter call
    // writes audio into the arrays. With an attack of 10000 frames the loop queues 8192 and then
    // 1808.
    for (UInt32 left = limiter->attack(); left > 0;) {
      const UInt32 n = std::min(left, kScratchFrames);
      AGLimiterEnqueue(limiter.get(), arrays.data(), n, nullptr);
      left -= n;
    }
  }

  AudioStreamBasicDescription clientFormat;
  std::unique_ptr<AGFloatConverter> converter;
  std::unique_ptr<AGLimiter> limiter;
  std::vector<std::vector<float>> scratch;
  std::vector<float*> arrays;
};

AGLimiterFilter::AGLimiterFilter(AGAudioController* audioController)
    : audioController_(audioController), parts_(std::make_unique<Parts>(audioController->audioDescription())) {
  parts_->prime();
  live_.store(parts_.get(), std::memory_order_seq_cst);
}

AGLimiterFilter::~AGLimiterFilter() = default;

const AudioStreamBasicDescription& AGLimiterFilter::clientFormat() const { return parts_->clientFormat; }
AGLimiter* AGLimiterFilter::limiter() const { return parts_->limiter.get(); }
AGFloatConverter* AGLimiterFilter::floatConverter() const { return parts_->converter.get(); }

UInt32 AGLimiterFilter::hold() const { return limiter()->hold(); }
void AGLimiterFilter::setHold(UInt32 frames) { limiter()->setHold(frames); }
UInt32 AGLimiterFilter::attack() const { return limiter()->attack(); }
UInt32 AGLimiterFilter::decay() const { return limiter()->decay(); }
void AGLimiterFilter::setDecay(UInt32 frames) { limiter()->setDecay(frames); }
float AGLimiterFilter::level() const { return limiter()->level(); }
void AGLimiterFilter::setLevel(float level) { limiter()->setLevel(level); }

// Priming waits until here because its length is read from the limiter's attack, which setAttack
// has changed by now.
void AGLimiterFilter::swapIn(std::unique_ptr<Parts> parts) {
  parts->prime();
  audioController_->swapStateAfterRender(live_, parts_, std::move(parts));
}

void AGLimiterFilter::setClientFormat(const AudioStreamBasicDescription& format) {
  swapIn(std::make_unique<Parts>(format));
}

void AGLimiterFilter::setAttack(UInt32 frames) {
  auto parts = std::make_unique<Parts>(parts_->clientFormat);
  // hold(), decay() and level() still answer from the old limiter, because parts_ is not replaced
  // before swapIn.
  parts->limiter->setHold(hold());
  parts->limiter->setDecay(decay());
  parts->limiter->setLevel(level());
  parts->limiter->setAttack(frames);
  swapIn(std::move(parts));
}

OSStatus AGLimiterFilter::filter(AGAudioFilter* filter, AGAudioController*, AGAudioFilterProducer producer,
                                 void* producerToken, const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGLimiterFilter*>(filter);
  // The scratch arrays bound a call; more would overrun them.
  if (frames > kScratchFrames) return kAudioUnitErr_TooManyFramesToProcess;
  // One set of parts for the whole call, however long the input takes.
  Parts& parts = *self->live_.load(std::memory_order_seq_cst);
  // The producer gets the address of frames, so the steps below work with the count it leaves
  // there.
  const OSStatus status = producer(producerToken, audio, &frames);
  if (status != noErr) return status;

  float* const* arrays = parts.arrays.data();
  if (!AGFloatConverterToFloat(parts.converter.get(), audio, arrays, frames)) return noErr;
  AGLimiterEnqueue(parts.limiter.get(), arrays, frames, nullptr);
  UInt32 count = frames;
  AGLimiterDequeue(parts.limiter.get(), arrays, &count, nullptr);
  // Primed, the limiter gives back as many frames as it took; should the
  // queue ever run short the block ends in silence rather than let audio
  // pass undelayed.
  for (float* channel : parts.arrays) std::fill(channel + count, channel + frames, 0.0f);
  AGFloatConverterFromFloat(parts.converter.get(), arrays, audio, frames);
  return noErr;
}
