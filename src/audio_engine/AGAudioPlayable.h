#pragma once
// A channel: an object that produces audio for the engine through a plain
// render function, which the engine calls on the audio thread with the
// object itself as first argument.
//
// The optional properties have defaults (full volume, centre, playing, not
// muted, the controller's format). A channel that changes one of them calls
// channelPropertyDidChange on the main thread, so that the controller that
// holds it brings the mixer in line.

#include "audio/Types.h"

class AGAudioController;
class AGAudioPlayable;

// Writes `frames` frames in the channel's format into `audio`, whose buffers
// the engine has zeroed. Audio thread: no locks, no allocation.
using AGAudioRenderCallback = OSStatus (*)(AGAudioPlayable* channel, AGAudioController* audioController,
                                           const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

class AGAudioPlayable {
 public:
  enum class Property { Volume, Pan, ChannelIsPlaying, ChannelIsMuted, AudioDescription };

  // Told of property changes; the controller that registered the channel.
  class Observer {
   public:
    virtual void channelPropertyDidChange(AGAudioPlayable& channel, Property property) = 0;

   protected:
    ~Observer() = default;
  };

  virtual ~AGAudioPlayable() = default;

  virtual AGAudioRenderCallback renderCallback() const = 0;

  virtual float volume() const { return 1.0f; }
  // -1 left to +1 right.
  virtual float pan() const { return 0.0f; }
  virtual bool channelIsPlaying() const { return true; }
  virtual bool channelIsMuted() const { return false; }
  // A zero sample rate means the controller's format.
  virtual AudioStreamBasicDescription audioDescription() const { return {}; }

  // Main thread; one observer at a time (set while the channel is registered).
  void setPropertyObserver(Observer* observer) { observer_ = observer; }
  Observer* propertyObserver() const { return observer_; }

 protected:
  AGAudioPlayable() = default;
  AGAudioPlayable(const AGAudioPlayable&) = default;
  AGAudioPlayable& operator=(const AGAudioPlayable&) = default;

  // Main thread, after the property's new value is in place.
  void channelPropertyDidChange(Property property) {
    if (observer_) observer_->channelPropertyDidChange(*this, property);
  }

 private:
  Observer* observer_ = nullptr;
};
