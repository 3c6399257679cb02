/*
 * Runs the engine's audio through an effect unit in the controller's graph. Set-up makes the
 * unit's node, adds converters where the formats differ, and hangs pullInput on the head of that
 * chain. On the audio thread filter() notes the producer it was given and renders the tail of the
 * chain; the units then call back into pullInput, which fetches the input from that producer.
 * After a graph rebuild the same set-up runs again on the new graph.
 */
#include "audio_engine/AGAudioUnitFilter.h"

#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

std::shared_ptr<AGAudioUnitFilter> AGAudioUnitFilter::create(const AudioComponentDescription& description,
                                                             AGAudioController* audioController,
                                                             bool useDefaultInputFormat,
                                                             PreInitializeBlock preInitializeBlock, plat::Error* error) {
  std::shared_ptr<AGAudioUnitFilter> filter(new AGAudioUnitFilter(description, audioController, useDefaultInputFormat));
  // Dropping the filter here also destroys nodes_, which takes nodes already added back out of the
  // graph.
  if (!filter->setup(preInitializeBlock, error)) return nullptr;
  AGAudioUnitFilter* self = filter.get();
  // A raw pointer is enough because nodes_ removes the observer in its destructor; an owning one
  // would keep the filter alive, so that destructor would not run.
  filter->nodes_.observeGraphRecreation([self] { self->didRecreateGraph(); });
  return filter;
}

AGAudioUnitFilter::AGAudioUnitFilter(const AudioComponentDescription& description, AGAudioController* audioController,
                                     bool useDefaultInputFormat)
    : nodes_(description, audioController), useDefaultInputFormat_(useDefaultInputFormat) {}

AGAudioUnitFilter::~AGAudioUnitFilter() = default;

bool AGAudioUnitFilter::setup(const PreInitializeBlock& block, plat::Error* error) {
  plat::AudioUnit* unit = nullptr;
  plat::AudioUnit* outConverter = nullptr;
  if (!nodes_.addUnit(&unit, &outConverter, error)) return false;

  // Input side: the controller's format, else (or when asked) the unit's
  // own input format fed through a converter before it.
  const AudioStreamBasicDescription& format = nodes_.audioController()->audioDescription();
  plat::AudioUnit* inConverter = nullptr;
  bool needsInputConverter = useDefaultInputFormat_;
  OSStatus status = noErr;
  if (!useDefaultInputFormat_) {
    status = unit->setStreamFormat(plat::Scope::Input, 0, format);
    // Only this status leads to a converter; another failure is logged and set-up goes on.
    needsInputConverter = status == kAudioUnitErr_FormatNotSupported;
    if (!needsInputConverter) AG_UNIT_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  }
  if (needsInputConverter) {
    AudioStreamBasicDescription own;
    AG_UNIT_CHECK(unit->getStreamFormat(plat::Scope::Input, 0, &own),
                  "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
    AudioStreamBasicDescription chosen = own;
    if (!useDefaultInputFormat_) {
      // Tries the unit's own sample format at the controller's rate and channel count first: with
      // 48000 Hz mono of its own and a 44100 Hz stereo controller, it is offered 44100 Hz stereo.
      // If the unit refuses, its unchanged own format is used.
      const AudioStreamBasicDescription variant = AGAudioDescriptionAtRateAndChannelsOf(own, format);
      status = unit->setStreamFormat(plat::Scope::Input, 0, variant);
      if (status != kAudioUnitErr_FormatNotSupported) chosen = variant;
    }
    status = unit->setStreamFormat(plat::Scope::Input, 0, chosen);
    if (!AG_UNIT_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)"))
      return AGAudioUnitNodes::fail(error, "Incompatible audio format", status);
    if (!nodes_.addInputConverter(format, chosen, &inConverter, error)) return false;
  }

  // The first unit of the chain pulls the engine's audio.
  plat::AudioUnit* first = inConverter ? inConverter : unit;
  AG_UNIT_CHECK(first->setRenderCallback(0, &pullInput, this),
                "AudioUnitSetProperty(kAudioUnitProperty_SetRenderCallback)");
  nodes_.complete(unit, inConverter, outConverter, block);
  return true;
}

void AGAudioUnitFilter::didRecreateGraph() {
  // Must come first, since setup adds nodes to the graph held by nodes_. If setup fails, the old
  // generation stays stored and filter() keeps passing audio through.
  nodes_.takeNewGraph();
  setup({}, nullptr);
}

OSStatus AGAudioUnitFilter::pullInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                      UInt32 frames, AudioBufferList* data) {
  auto* self = static_cast<AGAudioUnitFilter*>(refCon);
  // The producer is set only while filter() renders, so a pull at another time reports no input.
  if (!self->currentProducer_) return kAudioUnitErr_NoConnection;
  return self->currentProducer_(self->currentProducerToken_, data, &frames);
}

OSStatus AGAudioUnitFilter::filter(AGAudioFilter* filter, AGAudioController* audioController,
                                   AGAudioFilterProducer producer, void* producerToken, const AudioTimeStamp* time,
                                   UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGAudioUnitFilter*>(filter);
  // Units of a torn-down graph are gone: pass the audio through unchanged
  // until the filter rebuilt its nodes.
  plat::AudioUnit* unit = self->nodes_.outputUnit(audioController);
  if (!unit) return producer(producerToken, audio, &frames);
  // The render below pulls its input through pullInput before it returns, so the producer must be
  // in place first.
  self->currentProducer_ = producer;
  self->currentProducerToken_ = producerToken;
  AudioUnitRenderActionFlags flags = 0;
  unit->render(&flags, time, 0, frames, audio);
  self->currentProducer_ = nullptr;
  return noErr;
}
