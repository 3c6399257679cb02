/*
 * Keeps a channel's settings and renders its audio by calling the stored block. Each setter stores
 * the new value before it announces the change, so a listener that reads the getter in response
 * sees the new value.
 */
#include "audio_engine/AGBlockChannel.h"

void AGBlockChannel::setVolume(float volume) {
  volume_ = volume;
  channelPropertyDidChange(Property::Volume);
}

void AGBlockChannel::setPan(float pan) {
  pan_ = pan;
  channelPropertyDidChange(Property::Pan);
}

void AGBlockChannel::setChannelIsPlaying(bool playing) {
  channelIsPlaying_ = playing;
  channelPropertyDidChange(Property::ChannelIsPlaying);
}

void AGBlockChannel::setChannelIsMuted(bool muted) {
  channelIsMuted_ = muted;
  channelPropertyDidChange(Property::ChannelIsMuted);
}

void AGBlockChannel::setAudioDescription(const AudioStreamBasicDescription& description) {
  audioDescription_ = description;
  channelPropertyDidChange(Property::AudioDescription);
}

OSStatus AGBlockChannel::render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp* time,
                                UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGBlockChannel*>(channel);
  // Without a block the buffer stays as the engine zeroed it, so the channel is silent.
  if (self->block_) self->block_(time, frames, audio);
  return noErr;
}
