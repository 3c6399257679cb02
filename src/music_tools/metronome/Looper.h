#pragma once
// Looper: renders the metronome frame by frame into a left and a right
// buffer of 8.24 fixed-point samples. It divides the bar into the time
// slots of the play string, plays for each slot the clip its code selects
// from up to 17 loaded clips, keeps the bar on the audio clock, counts bars,
// runs the trainer that mutes whole bars, and hands bar and beat notices to
// the main thread.
//
// Threads. The render calls (fillAudioBuffer, fillLeftBuffer) run on the
// audio thread and never lock, allocate, free, log or wait. Everything else
// runs on the main thread:
//  - publish() turns the data and settings records into an immutable render
//    state and swaps it in with one atomic store; the old one is freed once
//    no render cycle can still see it (plat::RenderEpoch).
//  - loadSound()/loadSounds() decode clips off the audio path and swap in a
//    whole new sound set the same way, so no half-loaded clip is rendered.
//  - postPendingNotices() drains the notices the audio thread queued (plain
//    records in a lock-free single-producer ring) and posts them.
// A bar whose numbers cannot divide it (tempo 0 or less, no slots, zero
// slot length or slots per beat, no beats, a trainer cycle of 0 bars)
// renders silence and queues nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/RenderEpoch.h"
#include "audio/Types.h"

class KOVMetronomeData;
class KOVMetronomeSettings;

inline constexpr const char* kChangeToNextBar = "kChangeToNextBar";
inline constexpr const char* kBeatSync = "kBeatSync";
inline constexpr const char* kAccBeatSync = "kAccBeatSync";

// One loaded sound, in 8.24 samples; a mono clip serves both channels.
struct SoundClip {
  bool isStereo = false;
  uint32_t frameCount = 0;
  std::unique_ptr<int32_t[]> audioDataLeft;
  std::unique_ptr<int32_t[]> audioDataRight;
};

class Looper {
 public:
  static constexpr int kSlotCount = 17;

  // What the audio thread renders from: a copy of the records' values.
  struct RenderState {
    std::string playString;
    int64_t beat = 4;
    int64_t note = 4;
    int64_t bpm = 120;
    uint64_t bpmMeasure = 0;
    int32_t rhythmMode = 0;
    size_t subdivisionLength = 1;
    size_t subdivisionPolyLength = 1;
    double sampleRate = 44100.0;
    bool useTraining = false;
    int32_t playBars = 1;
    int32_t muteBars = 1;
    bool useVisualFeedbackWhenTraining = true;
  };

  // A notice from the audio thread.
  struct Notice {
    enum class Kind : uint8_t { Bar, Beat } kind = Kind::Bar;
    int32_t beatNumber = 0;
    int64_t bpm = 0;
    bool dispatchBeats = true;
    size_t playStringLength = 0;
    int64_t barCount = 0;  // a bar's: the count its start raised
  };

  Looper(KOVMetronomeData& data, KOVMetronomeSettings& settings);
  ~Looper();
  Looper(const Looper&) = delete;
  Looper& operator=(const Looper&) = delete;

  // Main thread.
  void publish();
  // The 8.24 decoding formats at the settings' rate.
  void setupSteamFormat();
  const AudioStreamBasicDescription& stereoStreamFormat() const { return stereoStreamFormat_; }
  const AudioStreamBasicDescription& monoStreamFormat() const { return monoStreamFormat_; }
  // What the render call writes: two non-interleaved 8.24 channels.
  const AudioStreamBasicDescription& outputStreamFormat() const { return stereoStreamFormat_; }
  // Decodes a file into a slot (slot 0 first cleans every slot); an
  // unreadable file, or none, gives the fallback clip. A file sampled
  // outside the load limits of plat::ExtAudioFile (8 to 384 kHz), or
  // holding more than their 10 minutes, is unreadable.
  void loadSound(const std::optional<std::string>& path, int slot);
  // A whole set at once: slot i from paths[i].
  void loadSounds(const std::vector<std::optional<std::string>>& paths);
  // Why files of the last loadSound or loadSounds gave the fallback clip,
  // one sentence each naming the file; empty when every file given loaded.
  const std::vector<std::string>& loadErrors() const { return loadErrors_; }
  void cleanSoundSamples(int slot);
  // Cleans slots 0, 1, ... up to the first empty one.
  void cleanAllSamples();
  void handelException(int slot);
  void setUseNumbers(bool useNumbers);
  bool hasClip(int slot) const;
  uint32_t clipFrameCount(int slot) const;

  void setPlay(bool play) { play_.store(play, std::memory_order_relaxed); }
  bool play() const { return play_.load(std::memory_order_relaxed); }
  void setMute(bool mute) { mute_.store(mute, std::memory_order_relaxed); }
  bool mute() const { return mute_.load(std::memory_order_relaxed); }
  // Whether the trainer has muted the bar being played; any thread.
  bool muteBars() const { return muteBars_.load(std::memory_order_relaxed); }
  void setBarCount(int64_t count) { barCount_.store(count, std::memory_order_relaxed); }
  // Position 0 and an unanchored clock, at the start of the next render call.
  void resetToStartPoint();
  // Position 2048 (one device buffer into the bar; the clock stays as it
  // is) at the start of the next render call, and a notice of beat 0 at the
  // next postPendingNotices().
  void resetToStartPointWithBufferSize();
  // Moves the position on by `seconds` of frames (back for a negative
  // span) at the start of the next render call. A position that would fall
  // before the bar's start becomes the bar length minus that negative
  // position, which lies past the bar's end: the bar then starts again.
  void slowDown(double seconds);
  // Bars started since the data's count was last set; read on any thread.
  int64_t barCount() const { return barCount_.load(std::memory_order_relaxed); }
  // Posts the queued notices as notifications ("kChangeToNextBar",
  // "kAccBeatSync", "kBeatSync" with beatNumber, bpm and uid) and updates
  // the data's bar count. Returns how many it posted.
  size_t postPendingNotices();
  // Notices the ring had no room for.
  uint64_t droppedNotices() const { return dropped_.load(std::memory_order_relaxed); }

  // Audio thread.
  void fillAudioBuffer(AudioBufferList& buffers, uint32_t frames, const AudioTimeStamp& time);
  uint32_t fillLeftBuffer(int32_t* left, int32_t* right, uint32_t frames);
  // Writes the one frame the current position sounds (its slot's clip at
  // the position within the slot) at `index` of both buffers, without
  // moving the position; silence past the last slot or when the bar cannot
  // be divided. Answers the frames written: 1.
  uint32_t getCurrentIndexSampleBuffer(int32_t* left, int32_t* right, uint32_t index);

  // The tempo in beats per minute (quarter notes converted when the measure says so).
  static int64_t bpmLooper(const RenderState& state);

 private:
  struct SoundSet {
    std::array<std::shared_ptr<const SoundClip>, kSlotCount> clips;
    bool useNumbers = false;
  };

  void publishSoundSet(std::unique_ptr<SoundSet> set);
  std::unique_ptr<SoundSet> copyOfSoundSet() const;
  static std::shared_ptr<const SoundClip> decode(const std::optional<std::string>& path,
                                                 const AudioStreamBasicDescription& stereo,
                                                 const AudioStreamBasicDescription& mono, std::string& error);
  static std::shared_ptr<const SoundClip> fallbackClip();

  // Audio thread.
  bool updateBarLength(const RenderState& state);
  void startBar(const RenderState& state);
  void trainBars(const RenderState& state);
  // Slots per beat; 0 when the bar cannot be divided.
  size_t slotsPerBeat(const RenderState& state);
  void applyRequests(const RenderState* state);
  void queue(const Notice& notice);
  void post(const Notice& notice);
  void fillSampleBuffer(const RenderState& state, const SoundSet* set, int32_t* left, int32_t* right, uint32_t index,
                        uint32_t count, uint32_t sampleInClip, size_t slot, size_t perBeat);

  KOVMetronomeData& data_;
  KOVMetronomeSettings& settings_;
  AudioStreamBasicDescription stereoStreamFormat_{};
  AudioStreamBasicDescription monoStreamFormat_{};

  // Published by the main thread (release), read by the audio thread
  // (acquire) inside a RenderEpoch scope; retired through the epoch.
  std::atomic<const RenderState*> state_{nullptr};
  std::atomic<const SoundSet*> sounds_{nullptr};
  plat::RenderEpoch epoch_;
  const SoundSet* ownedSounds_ = nullptr;
  std::vector<std::string> loadErrors_;  // main thread

  std::atomic<bool> play_{false};
  std::atomic<bool> mute_{false};
  // Requests for the next render call, taken with one exchange each: a new
  // position (kNoRequest, or the position times 2 plus 1 when the clock's
  // anchor goes too) and a shift of the position in frames. Release by the
  // main thread, acquire by the audio thread.
  static constexpr int64_t kNoRequest = -1;
  std::atomic<int64_t> resetRequest_{kNoRequest};
  std::atomic<int64_t> pendingShift_{0};
  bool pendingStartBeat_ = false;  // main thread
  std::atomic<int64_t> barCount_{0};
  std::atomic<uint64_t> dropped_{0};

  // Notices: single producer (audio), single consumer (main). head_ is
  // written by the consumer, tail_ by the producer; release on the write of
  // each, acquire on the read of the other's.
  static constexpr size_t kNoticeCapacity = 1024;
  std::array<Notice, kNoticeCapacity> notices_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};

  // Audio thread only.
  uint32_t currentIndex_ = 0;
  int32_t currentBeat_ = 0;
  int32_t barsCountTraining_ = 0;
  // The trainer's muted bar; written by the audio thread, read by any
  // (relaxed: a plain flag).
  std::atomic<bool> muteBars_{false};
  // Written by the audio thread, read by the main thread for the beat
  // notice of resetToStartPointWithBufferSize; relaxed, a plain flag.
  std::atomic<bool> dispatchBeats_{true};
  int64_t cachedNote_ = -1, cachedBeat_ = -1, cachedBpm_ = -1;
  uint64_t cachedMeasure_ = ~0ULL;
  double cachedRate_ = 0;
  uint32_t sampleLen_ = 0;
  double sampleLenInFloat_ = 0;
  uint64_t startTime_ = 0;
  uint64_t currentBufferStartTime_ = 0;
  bool flagStartTimeHasBeenSet_ = false;
};
