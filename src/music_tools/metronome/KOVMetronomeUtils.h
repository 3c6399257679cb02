#pragma once
// The metronome's front object: owns the looper, loads the sound sets and
// the metronome's bundle tables, and is itself a channel of the audio
// engine whose render function drives the looper. It starts and stops
// playback, counts bars for tempo increments and bar limits, and turns taps
// into a tempo. Whoever shows a metronome adds it to the engine's channels
// (addChannels); it does not add itself.
//
// Threads. The render function runs on the engine's audio thread; it names
// that thread "Audio" once (a thread-local flag), tries looperLock without
// waiting and, when it got it, renders and lets go. Everything else runs on
// the main thread: loading a sound set holds looperLock around the looper's
// load (decoded off the audio path, the whole set swapped in at once), so a
// render meanwhile writes nothing (the engine hands it zeroed buffers) and
// never sees half a set. The lock is never taken from the audio thread by
// force; watchDogCount() only counts the render calls that found it taken.
// The looper's bar and beat notices are posted from a 0.01 s timer on the
// run loop of the thread that made the controller.
//
// Changes to the data or settings records made elsewhere reach the
// renderer with publish(); the controller publishes its own (taps, tempo
// increments, starting).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_engine/AGAudioPlayable.h"
#include "foundation/Value.h"

class AGAudioController;
class AGBlockChannel;
class KOVMetronomeData;
class KOVMetronomeSettings;
class Looper;
namespace plat {
class Bundle;
class Timer;
}  // namespace plat

inline constexpr const char* kPlayStop = "kPlayStop";
inline constexpr const char* kMetroShowKeepTapping = "kMetroShowKeepTapping";
// The user default holding the chosen sound set.
inline constexpr const char* kMetronomeToneKey = "tone";

OSStatus metronomeUtilsRenderCallback(AGAudioPlayable* channel, AGAudioController* audioController,
                                      const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

class KOVMetronomeUtils final : public AGAudioPlayable {
 public:
  static constexpr int32_t kMutedTone = 999;
  // Consecutive tap-timer ticks (0.01 s each) after which a tapping run ends.
  static constexpr int32_t kTapRunTicks = 301;

  // Made on first use from the shared records, on the sound engine's
  // controller, with the main bundle's tables; lives until the process ends.
  static KOVMetronomeUtils& sharedMetronomeUtils();

  // Loads the bundle's tables and the sound set the user default "tone"
  // names. The records, the controller and the bundle must outlive it.
  KOVMetronomeUtils(KOVMetronomeData& data, KOVMetronomeSettings& settings, AGAudioController& audioController,
                    const plat::Bundle& bundle);
  ~KOVMetronomeUtils() override;
  KOVMetronomeUtils(const KOVMetronomeUtils&) = delete;
  KOVMetronomeUtils& operator=(const KOVMetronomeUtils&) = delete;

  // The property list `name` ("plist", else the exact name) of `bundle`;
  // null, logged, when it cannot be read.
  static plat::Value loadDictPlistInBundle(const std::string& name, const plat::Bundle& bundle);

  // --- Channel ----------------------------------------------------------
  AGAudioRenderCallback renderCallback() const override { return &metronomeUtilsRenderCallback; }
  // What the looper writes: two non-interleaved buffers of 8.24 samples at
  // the settings' rate; the engine converts it.
  AudioStreamBasicDescription audioDescription() const override;

  // --- Sounds and tables --------------------------------------------------
  // The three tables, then the tone from the user default, then reload().
  // A stored tone that is negative loads no set, as one past the end does.
  void loadPref();
  // Tone 999 mutes (keeping the clips); another tone unmutes and loads its
  // set, or none when there is no such set (the looper keeps what it has).
  void reload();
  // Loads `set` (an array of resource names, slot 0 first; 4 or more are
  // spoken numbers) under looperLock; null loads nothing.
  void loadSound(const plat::Value& set);

  // --- Playing ------------------------------------------------------------
  bool play() const { return play_; }
  // A change starts (from the bar's start) or stops the looper and posts
  // "kPlayStop" once, the dictionary {"value", "name": "play"} as the
  // notification's object (in `objects`, a plat::Value); no user information.
  void setPlay(bool play);
  bool mute() const;
  void setMute(bool mute);
  // The trainer's state: whether the looper muted the bar being played.
  bool muteBars() const;
  // Only stored: nothing reads it (the trainer decides which bars are muted).
  void setMuteBars(bool muteBars) { muteBarsFlag_ = muteBars; }
  // Hands the records' present values to the renderer.
  void publish();
  // Observer of "kChangeToNextBar": tempo increments and the bar limit.
  void barChanged();

  // --- Tap tempo ----------------------------------------------------------
  // Answers the tempo the tap set, 0 when it set none.
  int32_t tap();
  // The tap timer's action (every 0.01 s while a run lasts).
  void calTapSpeed();
  // The tempo of the last four intervals; 0 until there are four.
  int32_t calCurrentTapSpeed() const;
  int32_t tapCount() const { return tapCount_; }
  bool forceTapNoteQuarter() const { return forceTapNoteQuarter_; }
  void setForceTapNoteQuarter(bool force) { forceTapNoteQuarter_ = force; }

  // The index of `pattern` among the sub-divisions of note value `note`;
  // -1 when it is not there or the note value has none.
  int32_t findCurrentSubdivIdxBySubdivision(const std::string& pattern, int32_t note) const;

  // --- Properties ---------------------------------------------------------
  KOVMetronomeData& data() const { return data_; }
  KOVMetronomeSettings& settings() const { return settings_; }
  Looper& looper() const { return *looper_; }
  AGAudioController& audioController() const { return audioController_; }
  // Any thread.
  int32_t watchDogCount() const { return watchDogCount_.load(std::memory_order_relaxed); }
  // Main thread: holds or lets go of looperLock (for an owner that must keep
  // the looper still; loadSound takes it itself). Holding waits for a render
  // in progress.
  void lockLooper();
  void unlockLooper();
  const plat::Value& listSubdiv() const { return listSubdiv_; }
  const plat::Value& listSound() const { return listSound_; }
  const plat::Value& listBarPattern() const { return listBarPattern_; }
  const plat::Value& listStrumming() const { return listStrumming_; }
  void setListStrumming(plat::Value list) { listStrumming_ = std::move(list); }
  // For the owner; nothing here assigns or reads them.
  const std::shared_ptr<AGBlockChannel>& metronome() const { return metronome_; }
  void setMetronome(std::shared_ptr<AGBlockChannel> channel) { metronome_ = std::move(channel); }
  const void* delegate() const { return delegate_; }
  void setDelegate(const void* delegate) { delegate_ = delegate; }

 private:
  friend OSStatus metronomeUtilsRenderCallback(AGAudioPlayable*, AGAudioController*, const AudioTimeStamp*, UInt32,
                                               AudioBufferList*);
  void createSoundLooper();
  void applyTone(int64_t tone);

  KOVMetronomeData& data_;
  KOVMetronomeSettings& settings_;
  AGAudioController& audioController_;
  const plat::Bundle& bundle_;
  std::unique_ptr<Looper> looper_;

  // Taken by the audio thread with a failing-fast exchange (acquire) and by
  // the main thread in a loop; released by its holder (release).
  std::atomic<bool> looperLock_{false};
  std::atomic<int32_t> watchDogCount_{0};  // audio thread writes, any reads

  bool play_ = false;
  bool muteBarsFlag_ = false;
  bool forceTapNoteQuarter_ = false;
  plat::Value listSubdiv_;
  plat::Value listSound_;
  plat::Value listBarPattern_;
  plat::Value listStrumming_;
  std::shared_ptr<AGBlockChannel> metronome_;
  const void* delegate_ = nullptr;
  std::shared_ptr<plat::Timer> noticeTimer_;

  // Tap tempo (main thread).
  int32_t tapCount_ = 0;
  int32_t timerCount_ = 0;
  std::array<int32_t, 4> timeDiv_{};  // hundredths of a second, a ring
  int32_t timeDivPointer_ = 0;
  std::shared_ptr<plat::Timer> tapTimer_;
  double currentTime_ = 0;  // seconds since 1970 of the last tap
};
