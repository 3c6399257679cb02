#pragma once
// Plays the captured input straight back on the output with the least
// delay: an input receiver queues each block, the channel's render takes the
// newest frames (older ones beyond one render block are skipped). It stays
// silent while the inter-app input port is fed by this program's own
// output, which would otherwise feed back.
//
// Both callbacks run on the audio thread (receiver = producer, render =
// consumer of the ring). The connected-to-self flag is written on the main
// thread and read on the audio thread as a lone value.

#include <atomic>
#include <cstdint>

#include "audio/Types.h"
#include "audio_engine/AGAudioPlayable.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/RBCircularBuffer.h"

class AGLinkbusInputPort;

class AGPlaythroughChannel final : public AGAudioPlayable, public AGAudioReceiver {
 public:
  explicit AGPlaythroughChannel(AGAudioController* audioController);
  ~AGPlaythroughChannel() override;
  AGPlaythroughChannel(const AGPlaythroughChannel&) = delete;
  AGPlaythroughChannel& operator=(const AGPlaythroughChannel&) = delete;

  AGAudioController* audioController() const { return audioController_; }
  // Follows the new controller's inter-app input port from now on.
  void setAudioController(AGAudioController* audioController);

  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  AGAudioRenderCallback renderCallback() const override { return &render; }
  // The controller's input format (all zero without a controller).
  AudioStreamBasicDescription audioDescription() const override;

  float volume() const override { return volume_; }
  void setVolume(float volume);
  float pan() const override { return pan_; }
  void setPan(float pan);
  bool channelIsMuted() const override { return channelIsMuted_; }
  void setChannelIsMuted(bool muted);

  bool linkbusConnectedToSelf() const { return linkbusConnectedToSelf_.load(std::memory_order_relaxed); }

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController* controller, void* source,
                      const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
  static OSStatus render(AGAudioPlayable* channel, AGAudioController* controller, const AudioTimeStamp* time,
                         UInt32 frames, AudioBufferList* audio);
  void observePort();
  void stopObservingPort();
  void refreshConnectedToSelf();

  RBCircularBuffer buffer_;
  std::atomic<bool> linkbusConnectedToSelf_{false};
  bool channelIsMuted_ = false;
  float volume_ = 1.0f;
  float pan_ = 0.0f;
  AGAudioController* audioController_ = nullptr;
  uint64_t controllerObservation_ = 0;
  AGLinkbusInputPort* observedPort_ = nullptr;
  uint64_t portObservation_ = 0;
  // The layout of the queued blocks, taken from what the receiver was given.
  // Audio thread only (both callbacks run there).
  AudioStreamBasicDescription ringFormat_{};
};
