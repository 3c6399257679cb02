#pragma once
// Plays up to ten live sources at low latency as one stream. Each source's
// audio goes through a repairing buffer of its own, the repairing buffers
// are merged by a mixer buffer that takes every source as unlimited, and a
// live buffer manager primes, plays and skips the merged stream; its
// priming flag reaches every repairing buffer.
//
// Sources are identified by opaque pointers and registered by their first
// description; they stay registered for the buffer's life. The library
// gives no operation that feeds a source or drains the stream: a producer
// would enqueue into the source's repairing buffer (LBRepairingBufferEnqueue)
// and the audio thread would render the manager (LBLiveBufferManagerRender).
// Nothing marks a source idle, and the main-thread action queue has no
// writer: both are kept for whoever builds on the buffer.
//
// Threads: the methods, the 0.2 s poll of the action queue and destruction
// on the main thread; the four callbacks on one audio thread, inside the
// manager's render and the mixer buffer's dequeue and peek, without lock or
// allocation. A source's entry is complete before the audio thread can find
// it (release on its source pointer, acquire in the lookups).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"

class LBLiveBuffer;
class LBLiveBufferManager;
class LBMixerBuffer;
class LBRepairingBuffer;
class LBWeakRetainingProxy;

// The poll timer's target: forwards to the live buffer without owning it.
class LBLiveBufferPollProxy {
 public:
  explicit LBLiveBufferPollProxy(LBLiveBuffer* liveBuffer) : liveBuffer_(liveBuffer) {}
  void pollActionBuffer();

 private:
  LBLiveBuffer* liveBuffer_;
};

class LBLiveBuffer {
 public:
  static constexpr int kMaxSources = 10;
  static constexpr size_t kScratchBytesPerChannel = 8192;
  static constexpr int32_t kActionBufferBytes = 2048;
  static constexpr double kPollInterval = 0.2;
  // A record of the action queue: function and user info, 16 bytes.
  using Action = void (*)(LBLiveBuffer* liveBuffer, void* userInfo);
  struct ActionRecord {
    Action function;
    void* userInfo;
  };

  explicit LBLiveBuffer(const AudioStreamBasicDescription& clientFormat);
  ~LBLiveBuffer();
  LBLiveBuffer(const LBLiveBuffer&) = delete;
  LBLiveBuffer& operator=(const LBLiveBuffer&) = delete;

  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  // Nothing when equal byte for byte; otherwise the mixer buffer, the
  // manager and every source without a description of its own follow.
  void setClientFormat(const AudioStreamBasicDescription& format);
  // Registers the source on its first call (an eleventh is logged and
  // refused); the description (sample rate 0: the client format's) reaches
  // the mixer buffer and the source's repairing buffer. Nothing when equal
  // to the stored one byte for byte.
  void setAudioDescription(const AudioStreamBasicDescription& format, void* source);
  // Kept by the mixer buffer.
  void setVolume(float volume, void* source);
  float volumeForSource(void* source) const;
  void setPan(float pan, void* source);
  float panForSource(void* source) const;

  // Runs and consumes every record of the action queue, oldest first.
  void pollActionBuffer();

  LBMixerBuffer& mixer() const { return *mixer_; }
  LBLiveBufferManager& liveBufferManager() const { return *liveBufferManager_; }
  // Channels the scratch space is sized for: the most of the client format
  // and of the sources with descriptions of their own.
  int32_t configuredChannels() const { return configuredChannels_; }
  int sourceCount() const;
  // The source's repairing buffer, null for a source not registered.
  LBRepairingBuffer* repairingBufferForSource(void* source) const;

  // The callbacks (audio thread). The manager's: takes the mix (null
  // source) or one source's share, noting the priming flag; reports the
  // mixer buffer's peek.
  static void managerRender(void* source, UInt32* ioFrames, AudioBufferList* bufferList, bool priming,
                            void* userInfo);
  static UInt32 managerPeek(AudioTimeStamp* timestamp, void* userInfo);
  // The mixer buffer's, per source: its repairing buffer's audio, and how
  // much it has (LBMixerBufferSourceInactive for a source not receiving, or
  // idle and short of a buffer length). Time stamps are zero while priming.
  static void sourceRender(void* source, UInt32 frames, AudioBufferList* audio, void* userInfo);
  static UInt32 sourcePeek(void* source, AudioTimeStamp* timestamp, void* userInfo);

 private:
  struct Entry {
    std::atomic<void*> source{nullptr};
    std::unique_ptr<LBRepairingBuffer> repairingBuffer;
    // The repairing buffer is reset before its next use.
    std::atomic<bool> newlyMarkedAsIdle{false};
    // Held back until a full buffer length is queued.
    std::atomic<bool> idle{false};
    AudioStreamBasicDescription audioDescription{};  // main thread
  };

  Entry* entryForSource(const void* source) const;
  Entry* registerSource(void* source);
  void respondToChannelCountChange();

  std::unique_ptr<Entry[]> table_;
  AudioStreamBasicDescription clientFormat_{};
  // Audio thread: the manager's priming flag of the current render, and
  // whether its peek runs.
  bool priming_ = false;
  bool liveBufferPeeking_ = false;
  std::unique_ptr<uint8_t[]> scratchBuffer_;
  int32_t configuredChannels_ = 0;
  RBCircularBuffer mainThreadActionBuffer_{};
  std::unique_ptr<LBLiveBufferPollProxy> pollProxy_;
  std::unique_ptr<LBWeakRetainingProxy> mainThreadActionPollTimer_;
  std::unique_ptr<LBMixerBuffer> mixer_;
  std::unique_ptr<LBLiveBufferManager> liveBufferManager_;
};
