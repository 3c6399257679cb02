#include "AGAudioUnitChannel.h"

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
  AGLog("%s:%d: %s result %d %08X %4.4s", "AGAudioUnitChannel", line, operation, int(status), unsigned(code), chars);
  return false;
}

#define CHECK(status, operation) check((status), (operation), __LINE__)

}  // namespace

std::shared_ptr<AGAudioUnitChannel> AGAudioUnitChannel::create(const AudioComponentDescription& description,
                                                               AGAudioController* audioController,
                                                               PreInitializeBlock preInitializeBlock,
                                                               plat::Error* error) {
  std::shared_ptr<AGAudioUnitChannel> channel(new AGAudioUnitChannel(description, audioController));
  if (!channel->setup(preInitializeBlock, error)) return nullptr;
  AGAudioUnitChannel* self = channel.get();
  channel->observation_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGAudioControllerDidRecreateGraphNotification, audioController,
      [self](const plat::Notification&) { self->didRecreateGraph(); });
  return channel;
}

AGAudioUnitChannel::AGAudioUnitChannel(const AudioComponentDescription& description,
                                       AGAudioController* audioController)
    : audioController_(audioController),
      componentDescription_(description),
      audioGraph_(audioController->audioGraph()) {}

AGAudioUnitChannel::~AGAudioUnitChannel() {
  plat::NotificationCenter::defaultCenter().removeObserver(observation_);
  if (!audioGraph_ || audioGraph_ != audioController_->audioGraph()) return;
  if (node_) CHECK(audioGraph_->removeNode(node_), "AUGraphRemoveNode");
  if (converterNode_) CHECK(audioGraph_->removeNode(converterNode_), "AUGraphRemoveNode");
  CHECK(audioGraph_->update(), "AUGraphUpdate");
}

bool AGAudioUnitChannel::setup(const PreInitializeBlock& block, plat::Error* error) {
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

  plat::AudioUnit* converter = nullptr;
  status = unit->setStreamFormat(plat::Scope::Output, 0, format);
  if (status == kAudioUnitErr_FormatNotSupported) {
    // The unit's own format at the controller's rate and channel count,
    // converted after it.
    AudioStreamBasicDescription own;
    CHECK(unit->getStreamFormat(plat::Scope::Output, 0, &own), "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
    own.mSampleRate = format.mSampleRate;
    AGAudioDescriptionSetChannels(&own, format.mChannelsPerFrame);
    status = unit->setStreamFormat(plat::Scope::Output, 0, own);
    if (!CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)"))
      return fail("Incompatible audio format", status);

    const AudioComponentDescription converterDescription = AGMakeAudioComponentDescription(
        kAudioUnitManufacturer_System, kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    status = audioGraph_->addNode(converterDescription, &converterNode_);
    if (CHECK(status, "AUGraphAddNode")) status = audioGraph_->nodeInfo(converterNode_, nullptr, &converter);
    if (status == noErr) status = converter->setStreamFormat(plat::Scope::Input, 0, own);
    if (status == noErr) status = converter->setStreamFormat(plat::Scope::Output, 0, format);
    if (status == noErr) status = converter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice);
    if (status == noErr) status = audioGraph_->connectNodeInput(node_, 0, converterNode_, 0);
    if (!CHECK(status, "Converter setup")) return fail("Couldn't setup converter audio unit", status);
    CHECK(converter->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice), "kAudioUnitProperty_MaximumFramesPerSlice");
  } else {
    CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
  }

  CHECK(audioGraph_->update(), "AUGraphUpdate");
  if (block) block(unit);
  CHECK(unit->initialize(), "AudioUnitInitialize");
  if (converter) CHECK(converter->initialize(), "AudioUnitInitialize");

  audioUnit_.store(unit, std::memory_order_relaxed);
  converterUnit_.store(converter, std::memory_order_relaxed);
  // Release: the units above are in place before the render function may
  // use them.
  graphGeneration_.store(audioController_->graphGeneration(), std::memory_order_release);
  return true;
}

void AGAudioUnitChannel::didRecreateGraph() {
  node_ = 0;
  converterNode_ = 0;
  audioUnit_.store(nullptr, std::memory_order_relaxed);
  converterUnit_.store(nullptr, std::memory_order_relaxed);
  audioGraph_ = audioController_->audioGraph();
  setup({}, nullptr);
}

OSStatus AGAudioUnitChannel::render(AGAudioPlayable* channel, AGAudioController* audioController,
                                    const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGAudioUnitChannel*>(channel);
  // Units of a torn-down graph are gone: until the channel rebuilt its
  // nodes it contributes the silence the engine prepared.
  if (self->graphGeneration_.load(std::memory_order_acquire) != audioController->graphGeneration()) return noErr;
  plat::AudioUnit* converter = self->converterUnit_.load(std::memory_order_relaxed);
  plat::AudioUnit* unit = converter ? converter : self->audioUnit_.load(std::memory_order_relaxed);
  if (!unit) return noErr;
  AudioUnitRenderActionFlags flags = 0;
  unit->render(&flags, time, 0, frames, audio);
  return noErr;
}

void AGAudioUnitChannel::setVolume(float volume) {
  volume_ = volume;
  channelPropertyDidChange(Property::Volume);
}

void AGAudioUnitChannel::setPan(float pan) {
  pan_ = pan;
  channelPropertyDidChange(Property::Pan);
}

void AGAudioUnitChannel::setChannelIsPlaying(bool playing) {
  channelIsPlaying_ = playing;
  channelPropertyDidChange(Property::ChannelIsPlaying);
}

void AGAudioUnitChannel::setChannelIsMuted(bool muted) {
  channelIsMuted_ = muted;
  channelPropertyDidChange(Property::ChannelIsMuted);
}
