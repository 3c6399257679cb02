#include "AGAudioUnitFilter.h"

#include "AGAudioController.h"
#include "AGAudioControllerRecords.h"
#include "AGStatusCheck.h"
#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"

namespace {

// Logged without the controller's rate limit.
bool check(OSStatus status, const char* operation, int line) {
  if (status == noErr) return true;
  const auto code = uint32_t(status);
  const char chars[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  AGLog("%s:%d: %s result %d %08X %4.4s", "AGAudioUnitFilter", line, operation, int(status), unsigned(code), chars);
  return false;
}

#define CHECK(status, operation) check((status), (operation), __LINE__)

AudioComponentDescription converterDescription() {
  return AGMakeAudioComponentDescription(kAudioUnitManufacturer_System, kAudioUnitType_FormatConverter,
                                         kAudioUnitSubType_AUConverter);
}

}  // namespace

std::shared_ptr<AGAudioUnitFilter> AGAudioUnitFilter::create(const AudioComponentDescription& description,
                                                             AGAudioController* audioController,
                                                             bool useDefaultInputFormat,
                                                             PreInitializeBlock preInitializeBlock, plat::Error* error) {
  std::shared_ptr<AGAudioUnitFilter> filter(new AGAudioUnitFilter(description, audioController, useDefaultInputFormat));
  if (!filter->setup(preInitializeBlock, error)) return nullptr;
  AGAudioUnitFilter* self = filter.get();
  filter->observation_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGAudioControllerDidRecreateGraphNotification, audioController,
      [self](const plat::Notification&) { self->didRecreateGraph(); });
  return filter;
}

AGAudioUnitFilter::AGAudioUnitFilter(const AudioComponentDescription& description, AGAudioController* audioController,
                                     bool useDefaultInputFormat)
    : audioController_(audioController),
      componentDescription_(description),
      useDefaultInputFormat_(useDefaultInputFormat),
      audioGraph_(audioController->audioGraph()) {}

AGAudioUnitFilter::~AGAudioUnitFilter() {
  plat::NotificationCenter::defaultCenter().removeObserver(observation_);
  if (!audioGraph_ || audioGraph_ != audioController_->audioGraph()) return;
  removeNodes();
}

void AGAudioUnitFilter::removeNodes() {
  if (node_) CHECK(audioGraph_->removeNode(node_), "AUGraphRemoveNode");
  if (inConverterNode_) CHECK(audioGraph_->removeNode(inConverterNode_), "AUGraphRemoveNode");
  if (outConverterNode_) CHECK(audioGraph_->removeNode(outConverterNode_), "AUGraphRemoveNode");
  CHECK(audioGraph_->update(), "AUGraphUpdate");
}

bool AGAudioUnitFilter::setup(const PreInitializeBlock& block, plat::Error* error) {
  const AudioStreamBasicDescription& format = audioController_->audioDescription();
  const auto fail = [error](const char* message, OSStatus status) {
    if (error) *error = AGAudioControllerErrorWithMessage(message, status);
    return false;
  };
  if (!audioGraph_) return fail("Couldn't initialise audio unit", kAudioUnitErr_Uninitialized);

  plat::AudioUnit* unit = nullptr;
  OSStatus status = audioGraph_->addNode(componentDescription_, &node_);
  if (!CHECK(status, "AUGraphAddNode")) return fail("Couldn't initialise audio unit", status);
  status = audioGraph_->nodeInfo(node_, nullptr, &unit);
  if (!CHECK(status, "AUGraphNodeInfo")) return fail("Couldn't initialise audio unit", status);
  CHECK(unit->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice), "kAudioUnitProperty_MaximumFramesPerSlice");

  // Output side: the controller's format, else the unit's own at the
  // controller's rate and channel count, converted after it.
  plat::AudioUnit* outConverter = nullptr;
  status = unit->setStreamFormat(plat::Scope::Output, 0, format);
  if (status == kAudioUnitErr_FormatNotSupported) {
    AudioStreamBasicDescription own;
    CHECK(unit->getStreamFormat(plat::Scope::Output, 0, &own), "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
    own.mSampleRate = format.mSampleRate;
    AGAudioDescriptionSetChannels(&own, format.mChannelsPerFrame);
    status = unit->setStreamFormat(plat::Scope::Output, 0, own);
    if (!CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)"))
      return fail("Incompatible audio format", status);
    status = audioGraph_->addNode(converterDescription(), &outConverterNode_);
    if (CHECK(status, "AUGraphAddNode")) status = audioGraph_->nodeInfo(outConverterNode_, nullptr, &outConverter);
    if (status == noErr) status = outConverter->setStreamFormat(plat::Scope::Input, 0, own);
    if (status == noErr) status = outConverter->setStreamFormat(plat::Scope::Output, 0, format);
    if (status == noErr) status = outConverter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice);
    if (status == noErr) status = audioGraph_->connectNodeInput(node_, 0, outConverterNode_, 0);
    if (!CHECK(status, "Output converter setup")) return fail("Couldn't setup converter audio unit", status);
    CHECK(outConverter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice), "kAudioUnitProperty_MaximumFramesPerSlice");
  } else {
    CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  }

  // Input side: the controller's format, else (or when asked) the unit's
  // own input format fed through a converter before it.
  plat::AudioUnit* inConverter = nullptr;
  bool needsInputConverter = useDefaultInputFormat_;
  if (!useDefaultInputFormat_) {
    status = unit->setStreamFormat(plat::Scope::Input, 0, format);
    needsInputConverter = status == kAudioUnitErr_FormatNotSupported;
    if (!needsInputConverter) CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  }
  if (needsInputConverter) {
    AudioStreamBasicDescription own;
    CHECK(unit->getStreamFormat(plat::Scope::Input, 0, &own), "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
    AudioStreamBasicDescription chosen = own;
    if (!useDefaultInputFormat_) {
      AudioStreamBasicDescription variant = own;
      variant.mSampleRate = format.mSampleRate;
      AGAudioDescriptionSetChannels(&variant, format.mChannelsPerFrame);
      status = unit->setStreamFormat(plat::Scope::Input, 0, variant);
      if (status != kAudioUnitErr_FormatNotSupported) chosen = variant;
    }
    status = unit->setStreamFormat(plat::Scope::Input, 0, chosen);
    if (!CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)"))
      return fail("Incompatible audio format", status);
    status = audioGraph_->addNode(converterDescription(), &inConverterNode_);
    if (CHECK(status, "AUGraphAddNode")) status = audioGraph_->nodeInfo(inConverterNode_, nullptr, &inConverter);
    if (status == noErr) status = inConverter->setStreamFormat(plat::Scope::Input, 0, format);
    if (status == noErr) status = inConverter->setStreamFormat(plat::Scope::Output, 0, chosen);
    if (status == noErr) status = inConverter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice);
    if (status == noErr) status = audioGraph_->connectNodeInput(inConverterNode_, 0, node_, 0);
    if (!CHECK(status, "Input converter setup")) return fail("Couldn't setup converter audio unit", status);
    CHECK(inConverter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice), "kAudioUnitProperty_MaximumFramesPerSlice");
  }

  // The first unit of the chain pulls the engine's audio.
  plat::AudioUnit* first = inConverter ? inConverter : unit;
  CHECK(first->setRenderCallback(0, &pullInput, this), "AudioUnitSetProperty(kAudioUnitProperty_SetRenderCallback)");

  CHECK(audioGraph_->update(), "AUGraphUpdate");
  if (block) block(unit);
  CHECK(unit->initialize(), "AudioUnitInitialize");
  if (inConverter) CHECK(inConverter->initialize(), "AudioUnitInitialize");
  if (outConverter) CHECK(outConverter->initialize(), "AudioUnitInitialize");

  audioUnit_.store(unit, std::memory_order_relaxed);
  outConverterUnit_.store(outConverter, std::memory_order_relaxed);
  // Release: the units are in place before the filter function may use them.
  graphGeneration_.store(audioController_->graphGeneration(), std::memory_order_release);
  return true;
}

void AGAudioUnitFilter::didRecreateGraph() {
  node_ = inConverterNode_ = outConverterNode_ = 0;
  audioUnit_.store(nullptr, std::memory_order_relaxed);
  outConverterUnit_.store(nullptr, std::memory_order_relaxed);
  audioGraph_ = audioController_->audioGraph();
  setup({}, nullptr);
}

OSStatus AGAudioUnitFilter::pullInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                      UInt32 frames, AudioBufferList* data) {
  auto* self = static_cast<AGAudioUnitFilter*>(refCon);
  if (!self->currentProducer_) return kAudioUnitErr_NoConnection;
  return self->currentProducer_(self->currentProducerToken_, data, &frames);
}

OSStatus AGAudioUnitFilter::filter(AGAudioFilter* filter, AGAudioController* audioController,
                                   AGAudioFilterProducer producer, void* producerToken, const AudioTimeStamp* time,
                                   UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGAudioUnitFilter*>(filter);
  // Units of a torn-down graph are gone: pass the audio through unchanged
  // until the filter rebuilt its nodes.
  if (self->graphGeneration_.load(std::memory_order_acquire) != audioController->graphGeneration())
    return producer(producerToken, audio, &frames);
  plat::AudioUnit* out = self->outConverterUnit_.load(std::memory_order_relaxed);
  plat::AudioUnit* unit = out ? out : self->audioUnit_.load(std::memory_order_relaxed);
  if (!unit) return producer(producerToken, audio, &frames);
  self->currentProducer_ = producer;
  self->currentProducerToken_ = producerToken;
  AudioUnitRenderActionFlags flags = 0;
  unit->render(&flags, time, 0, frames, audio);
  self->currentProducer_ = nullptr;
  return noErr;
}
