#pragma once
// A channel whose audio a block renders: for clients that would rather hand
// the engine a function than write a channel class.

#include <functional>

#include "audio_engine/AGAudioPlayable.h"

class AGBlockChannel final : public AGAudioPlayable {
 public:
  // Audio thread: fills `audio` (zeroed by the engine) with `frames` frames.
  using Block = std::function<void(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio)>;

  explicit AGBlockChannel(Block block) : block_(std::move(block)) {}

  AGAudioRenderCallback renderCallback() const override { return &render; }

  float volume() const override { return volume_; }
  float pan() const override { return pan_; }
  bool channelIsPlaying() const override { return channelIsPlaying_; }
  bool channelIsMuted() const override { return channelIsMuted_; }
  // All zero (the controller's format) unless set.
  AudioStreamBasicDescription audioDescription() const override { return audioDescription_; }

  // Main thread; the registered controller hears of each change.
  void setVolume(float volume);
  void setPan(float pan);
  void setChannelIsPlaying(bool playing);
  void setChannelIsMuted(bool muted);
  void setAudioDescription(const AudioStreamBasicDescription& description);

  // Only while the channel is not registered: the audio thread calls it.
  const Block& block() const { return block_; }
  void setBlock(Block block) { block_ = std::move(block); }

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController* controller, const AudioTimeStamp* time,
                         UInt32 frames, AudioBufferList* audio);

  Block block_;
  float volume_ = 1.0f;
  float pan_ = 0.0f;
  bool channelIsPlaying_ = true;
  bool channelIsMuted_ = false;
  AudioStreamBasicDescription audioDescription_{};
};
