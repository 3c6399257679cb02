#pragma once
// A receiver: looks at audio without changing it, through a plain function.

#include "audio/Types.h"

class AGAudioController;
class AGAudioReceiver;

// `source` tells where the audio comes from: AGAudioSourceInput for the
// input, else the channel's render function or the group handle the
// receiver is attached to. Audio thread: no locks, no allocation.
using AGAudioReceiverCallback = void (*)(AGAudioReceiver* receiver, AGAudioController* audioController, void* source,
                                         const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

// The `source` of input receivers, and the user data of the top-level
// group's record.
inline void* const AGAudioSourceInput = reinterpret_cast<void*>(1);
inline void* const AGAudioSourceMainOutput = reinterpret_cast<void*>(2);

class AGAudioReceiver {
 public:
  virtual ~AGAudioReceiver() = default;
  virtual AGAudioReceiverCallback receiverCallback() const = 0;
};
