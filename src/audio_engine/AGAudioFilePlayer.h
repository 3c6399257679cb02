#pragma once
// A channel that plays a decoded audio file from memory, once or looped.
//
// The render function runs on the audio thread: it reads the properties as
// lone atomics, moves the playhead only by compare-and-swap (so a position
// set meanwhile on the main thread wins), and reaches the main thread only
// through the controller's message queue (finish and start-loop handlers).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "audio/Types.h"
#include "audio_engine/AGAudioPlayable.h"
#include "foundation/Error.h"

class AGAudioFilePlayer final : public AGAudioPlayable, public std::enable_shared_from_this<AGAudioFilePlayer> {
 public:
  using Block = std::function<void()>;

  // Decodes the file in the controller's format; null with *error when it
  // cannot be read.
  static std::shared_ptr<AGAudioFilePlayer> audioFilePlayerWithURL(const std::string& url,
                                                                   AGAudioController& audioController,
                                                                   plat::Error* error);
  ~AGAudioFilePlayer() override;
  AGAudioFilePlayer(const AGAudioFilePlayer&) = delete;
  AGAudioFilePlayer& operator=(const AGAudioFilePlayer&) = delete;

  AGAudioRenderCallback renderCallback() const override { return &render; }

  const std::string& url() const { return url_; }
  // Seconds.
  double duration() const;
  double currentTime() const;
  // Wraps within the file: the duration itself is the start.
  void setCurrentTime(double seconds);
  UInt32 lengthInFrames() const { return lengthInFrames_; }

  bool loop() const { return loop_.load(std::memory_order_relaxed); }
  void setLoop(bool loop) { loop_.store(loop, std::memory_order_relaxed); }
  float volume() const override { return volume_.load(std::memory_order_relaxed); }
  void setVolume(float volume);
  float pan() const override { return pan_.load(std::memory_order_relaxed); }
  void setPan(float pan);
  bool channelIsPlaying() const override { return playing_.load(std::memory_order_relaxed); }
  void setChannelIsPlaying(bool playing);
  bool channelIsMuted() const override { return muted_.load(std::memory_order_relaxed); }
  void setChannelIsMuted(bool muted);
  // Removed from the controller when it finishes.
  bool removeUponFinish() const { return removeUponFinish_; }
  void setRemoveUponFinish(bool remove) { removeUponFinish_ = remove; }
  // Main thread, after the last frame has played (not looping).
  void setCompletionBlock(Block block) { completionBlock_ = std::move(block); }
  // Main thread, each time a loop starts over.
  void setStartLoopBlock(Block block);

 private:
  AGAudioFilePlayer(std::string url, AGAudioController& controller);
  static OSStatus render(AGAudioPlayable* channel, AGAudioController* controller, const AudioTimeStamp* time,
                         UInt32 frames, AudioBufferList* audio);
  static void finished(AGAudioController* controller, void* userInfo, int32_t length);
  static void loopStarted(AGAudioController* controller, void* userInfo, int32_t length);

  AudioBufferList* audio_ = nullptr;
  UInt32 lengthInFrames_ = 0;
  AudioStreamBasicDescription audioDescription_{};
  std::atomic<int32_t> playhead_{0};
  std::atomic<bool> loop_{false};
  std::atomic<bool> playing_{true};
  std::atomic<bool> muted_{false};
  std::atomic<bool> hasStartLoopBlock_{false};
  bool removeUponFinish_ = false;
  std::atomic<float> volume_{1.0f};
  std::atomic<float> pan_{0.0f};
  std::string url_;
  uint64_t serial_;
  Block completionBlock_;
  Block startLoopBlock_;
};
