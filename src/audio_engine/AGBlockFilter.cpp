/*
 * Leaves pulling and processing to the stored block; without one, the producer is not called and
 * the buffer stays untouched.
 */
#include "audio_engine/AGBlockFilter.h"

OSStatus AGBlockFilter::filter(AGAudioFilter* filter, AGAudioController*, AGAudioFilterProducer producer,
                               void* producerToken, const AudioTimeStamp* time, UInt32 frames,
                               AudioBufferList* audio) {
  auto* self = static_cast<AGBlockFilter*>(filter);
  if (self->block_) self->block_(producer, producerToken, time, frames, audio);
  return noErr;
}
