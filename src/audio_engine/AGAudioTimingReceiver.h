#pragma once
// A timing receiver: told when each input or output render cycle begins.

#include <cstdint>

#include "audio/Types.h"

class AGAudioController;
class AGAudioTimingReceiver;

enum AGAudioTimingContext : int32_t {
  AGAudioTimingContextInput = 0,   // the input is about to be delivered
  AGAudioTimingContextOutput = 1,  // the output is about to be rendered
};

// Audio thread: no locks, no allocation.
using AGAudioTimingCallback = void (*)(AGAudioTimingReceiver* receiver, AGAudioController* audioController,
                                       const AudioTimeStamp* time, UInt32 frames, AGAudioTimingContext context);

class AGAudioTimingReceiver {
 public:
  virtual ~AGAudioTimingReceiver() = default;
  virtual AGAudioTimingCallback timingReceiverCallback() const = 0;
};
