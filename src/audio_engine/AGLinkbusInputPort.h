#pragma once
// An inter-app input port as the engine uses it: other programs send audio
// into this program's input through it. The engine declares what it needs
// here; the inter-app library implements it (LBInputPort), so the engine
// never depends on that library.
//
// receiveLive and isConnected run on the audio thread and must neither lock
// nor allocate in any implementation.

#include <cstdint>
#include <functional>

#include "audio/Types.h"

class AGLinkbusInputPort {
 public:
  // Audio pushed by a source: the port, the audio, its frame count and time.
  using AudioInputBlock = std::function<void(AGLinkbusInputPort* port, const AudioBufferList* audio, UInt32 frames,
                                             const AudioTimeStamp& timeStamp)>;

  virtual ~AGLinkbusInputPort() = default;

  // Fills `audio` with `frames` frames of the low-latency mix of the sources
  // in the client format and sets `*timeStamp`. While connected to the
  // program's own output with mute-live on, every buffer is zeroed instead.
  virtual void receiveLive(AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) = 0;
  // At least one source is connected.
  virtual bool isConnected() const = 0;

  // Replaces the block that receives pushed audio; an empty one removes it.
  virtual void setAudioInputBlock(AudioInputBlock block) = 0;
  virtual void setMuteLiveAudioInputWhenConnectedToSelf(bool mute) = 0;
  // One of the sources is this program's own output port.
  virtual bool connectedToSelf() const = 0;
  // Main thread: `observer` is called after every change of
  // connectedToSelf(); the token removes it. A port whose sources never
  // include this program's output has nothing to announce and keeps none.
  virtual uint64_t addConnectedToSelfObserver(std::function<void()> observer) {
    (void)observer;
    return 0;
  }
  virtual void removeConnectedToSelfObserver(uint64_t token) { (void)token; }

  // The format the port delivers in; an equal format changes nothing.
  virtual AudioStreamBasicDescription clientFormat() const = 0;
  virtual void setClientFormat(const AudioStreamBasicDescription& format) = 0;
};
