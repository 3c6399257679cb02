/*
 * Lets an audio unit act as a channel. Creation builds the unit's nodes in the controller's graph
 * and then asks to be told when that graph is recreated, at which point the same setup runs again
 * on the new graph. On the audio thread, render looks up the current output unit and has it fill
 * the engine's buffers directly.
 */
#include "audio_engine/AGAudioUnitChannel.h"

#include "audio/AudioUnit.h"

std::shared_ptr<AGAudioUnitChannel> AGAudioUnitChannel::create(const AudioComponentDescription& description,
                                                               AGAudioController* audioController,
                                                               PreInitializeBlock preInitializeBlock,
                                                               plat::Error* error) {
  std::shared_ptr<AGAudioUnitChannel> channel(new AGAudioUnitChannel(description, audioController));
  if (!channel->setup(preInitializeBlock, error)) return nullptr;
  AGAudioUnitChannel* self = channel.get();
  // Registered only once setup has succeeded. The raw pointer is deliberate in effect: the handler
  // is held by a member of the channel, and a shared pointer there would keep the channel alive
  // through itself.
  channel->nodes_.observeGraphRecreation([self] { self->didRecreateGraph(); });
  return channel;
}

AGAudioUnitChannel::AGAudioUnitChannel(const AudioComponentDescription& description,
                                       AGAudioController* audioController)
    : nodes_(description, audioController) {}

AGAudioUnitChannel::~AGAudioUnitChannel() = default;

bool AGAudioUnitChannel::setup(const PreInitializeBlock& block, plat::Error* error) {
  plat::AudioUnit* unit = nullptr;
  plat::AudioUnit* converter = nullptr;
  if (!nodes_.addUnit(&unit, &converter, error)) return false;
  nodes_.complete(unit, nullptr, converter, block);
  return true;
}

void AGAudioUnitChannel::didRecreateGraph() {
  // The new graph has to be taken before setup, which adds the nodes to it. The rebuild passes no
  // block and no error target, so the caller's pre-initialize block runs only for the first setup.
  nodes_.takeNewGraph();
  setup({}, nullptr);
}

OSStatus AGAudioUnitChannel::render(AGAudioPlayable* channel, AGAudioController* audioController,
                                    const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGAudioUnitChannel*>(channel);
  // Units of a torn-down graph are gone: until the channel rebuilt its
  // nodes it contributes the silence the engine prepared.
  plat::AudioUnit* unit = self->nodes_.outputUnit(audioController);
  if (!unit) return noErr;
  AudioUnitRenderActionFlags flags = 0;
  unit->render(&flags, time, 0, frames, audio);
  return noErr;
}

void AGAudioUnitChannel::setVolume(float volume) {
  // Stored before the notice goes out, because an observer reads the value back through the
  // getter.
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
