/*
 * Passes received audio and its source on to the stored block; without a block the call does
 * nothing.
 */
#include "audio_engine/AGBlockAudioReceiver.h"

void AGBlockAudioReceiver::receive(AGAudioReceiver* receiver, AGAudioController*, void* source,
                                   const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<AGBlockAudioReceiver*>(receiver);
  if (self->block_) self->block_(source, time, frames, audio);
}
