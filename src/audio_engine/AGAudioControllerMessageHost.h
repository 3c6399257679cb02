#pragma once
// What the main-thread/audio-thread message exchange needs of the audio
// controller that owns it. The controller implements this and hands itself
// to its AGAudioControllerMessageExchange.

#include <cstdint>

class AGAudioController;

// Called on the main thread with the controller, the copied user data (null
// when the length is below 1) and its length.
using AGAudioControllerMainThreadMessageHandler = void (*)(AGAudioController* audioController, void* userInfo,
                                                           int32_t userInfoLength);

class AGAudioControllerMessageHost {
 public:
  virtual ~AGAudioControllerMessageHost() = default;

  // True while the audio thread runs render cycles, and so drains the
  // real-time ring at the end of each. Read from any thread.
  virtual bool running() const = 0;
  // The preferred I/O buffer duration in seconds; 0 when none is set.
  virtual double preferredBufferDuration() const = 0;
  // The controller passed to main-thread message handlers.
  virtual AGAudioController* audioController() = 0;
};
