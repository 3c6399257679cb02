#pragma once
// A filter: processes audio in place on its way to the output. Its plain
// filter function pulls the audio it processes from the producer it is
// handed, then changes the list.

#include "audio/Types.h"

class AGAudioController;
class AGAudioFilter;

// Renders up to *frames frames of the filter's input into `audio`.
using AGAudioFilterProducer = OSStatus (*)(void* producerToken, AudioBufferList* audio, UInt32* frames);

// Audio thread: no locks, no allocation.
using AGAudioFilterCallback = OSStatus (*)(AGAudioFilter* filter, AGAudioController* audioController,
                                           AGAudioFilterProducer producer, void* producerToken,
                                           const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

class AGAudioFilter {
 public:
  virtual ~AGAudioFilter() = default;
  virtual AGAudioFilterCallback filterCallback() const = 0;
};
