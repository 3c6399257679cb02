#pragma once
// Owner of the process's one audio controller. Whatever needs the audio
// engine asks the sound engine for mainAudioController(); the first request
// creates and starts it. Around it the engine keeps the player group of
// sampler channels fed from the bundle's sound banks, with a reverb while
// the settings ask for one, tuned to the tuner's concert pitch, and a MIDI
// sequence player whose position it reports to its monitors every 10 ms.
// Main thread only (the tick too).
//
// The samplers are indexed by the order their banks were first added
// (currentNodeList), the index of the note operations. A chart's tracks are
// routed by bank: chart track i (sequence track i + 1) plays on the sampler
// of its own bank, one sampler serving every track of one bank file
// whatever its name. Without a chart's set, sampler i plays sequence track
// i + 1. After the controller rebuilt its graph every sampler is a new
// unit: the engine loads its preset again, retunes it and sends the
// sequence's tracks to the new nodes.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Types.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observable.h"

class AGAudioController;
class AGAudioFilter;
class AGAudioUnitChannel;
class KOVSoundEngineChart;
struct AGChannelGroup;
namespace plat {
class AudioUnit;
class MusicPlayer;
class MusicSequence;
class MusicTrack;
class Timer;
}  // namespace plat

// A player position: bar and beat from 0, frame the fraction of the beat.
struct KOVBarTimeCode {
  int32_t bar = 0;
  int32_t beat = 0;
  float frame = 0;
  bool operator==(const KOVBarTimeCode&) const = default;
};

// The position `beats` into the player's time in bars of `beatsPerBar`
// (more than 0); with `loopBeat` of 1 or more the whole beats count from
// the start of the loop they are in.
KOVBarTimeCode KOVBarTimeCodeAt(double beats, int32_t beatsPerBar, int32_t loopBeat = 0);

// A listener of the engine's sequence player. Not owned by the engine.
class KOVSoundEngineMonitor {
 public:
  // Bar, beat and frame changed (1) or not (0), in this order.
  using Changes = std::array<uint8_t, 3>;
  virtual ~KOVSoundEngineMonitor() = default;
  virtual void SEPlayed() = 0;
  virtual void SEStopped() = 0;
  virtual void SETick(const KOVBarTimeCode& time, const Changes& changes) = 0;
  virtual void SEJumpedTo(const KOVBarTimeCode& time) = 0;
};

class KOVSoundEngine {
 public:
  // The engine of the process, created on first call on the main
  // controller, with a reverb when the settings say so.
  static KOVSoundEngine& sharedSoundEngine();
  // An engine of its own on `controller` (which must outlive it); the
  // program uses the shared one.
  KOVSoundEngine(AGAudioController& controller, bool useReverb);
  ~KOVSoundEngine();
  KOVSoundEngine(const KOVSoundEngine&) = delete;
  KOVSoundEngine& operator=(const KOVSoundEngine&) = delete;

  // The controller of the process: non-interleaved 16-bit stereo, input as
  // the sound-engine settings say, mixing with other programs allowed,
  // started. Later calls return it unchanged, whatever the input switch.
  AGAudioController& mainAudioController();
  AGAudioController& mainAudioController(bool useInput);

  // The group of sampler channels.
  AGChannelGroup* playerGroup() const { return playerGroup_; }
  // The reverb on the player group; null when the engine was created without.
  AGAudioFilter* reverb() const { return reverb_.get(); }
  // The concert pitch the samplers are tuned to; follows the tuner's A4.
  float a440() const { return a440_; }

  // An instrument tuned to 440 Hz plays at `a440` with this coarse tuning
  // (whole semitones) and fine tuning (cents): fine alone within 99 cents.
  struct Tuning {
    float coarse;
    float fine;
  };
  static Tuning samplerTuning(float a440);

  // --- The chart ---------------------------------------------------------
  // Where the current chart is read from; not owned, null for none. The
  // shared engine reads the current KOVTab.
  void setChartSource(KOVSoundEngineChart* chart) { chart_ = chart; }

  // --- Samplers ----------------------------------------------------------
  // Adds a sampler for the bank and loads it: answers its index. A bank
  // added before is loaded again and the answer is the number of banks.
  // -1 (reported) when no sampler can be made. With `failure`, why the bank
  // did not load (missing, unreadable, refused by the sampler), empty when
  // it did.
  int32_t addSampler(const std::string& soundbank, std::string* failure = nullptr);
  // The bank `name` (no extension) into `unit`: the status of loading, 0
  // when the bank is missing (nothing changes; said in *failure when
  // given). The drum bank keeps only the samples of the notes the chart's
  // accompaniment plays.
  OSStatus loadFromAUPreset(std::string_view name, plat::AudioUnit* unit, std::string* failure = nullptr);
  OSStatus loadFromPresetURL(std::string_view resource, plat::AudioUnit* unit, std::string* failure = nullptr);
  // Tunes a sampler to a440().
  void changeA4(plat::AudioUnit* unit);
  // The sine preset into every channel of the player group (nothing is removed).
  void removeAllSamplers();
  // Every channel of the player group out of the controller; no banks left.
  void removeAllSamplersReal();
  // Again the drum banks of the chart's tracks (every bank while the sine
  // is loaded); the chart's set when there is no sampler yet.
  void reloadDrumSamples();
  // The sine into every sampler, then the banks of the chart's tracks, one
  // sampler per bank file. False at the first track whose bank does not
  // load (a name that is no file name of the bundle, a missing or
  // unreadable preset, a sample the sampler refuses), with one line naming
  // the track and the bank in *refusal when given.
  bool loadSamplerWithCurrentTab(std::string* refusal = nullptr);
  const std::vector<std::string>& currentNodeList() const { return currentNodeList_; }
  bool sinewaveLoaded() const { return sinewaveLoaded_; }
  // The sampler channel of a bank; null when it was not added.
  AGAudioUnitChannel* samplerChannel(const std::string& soundbank) const;
  // Whether a note of the sequence falls in a zone of the sampler its track
  // plays on: false when none would sound.
  bool sequenceSounds() const;

  // --- Notes (index into currentNodeList; a failed send is reported) -----
  void playNoteOn(int32_t index, uint32_t note, uint32_t velocity);
  void playNoteOff(int32_t index, uint32_t note);

  // Ramps the player group's volume by 0.05 every 0.1 s; fading out stops
  // the player at the bottom and sets the volume back to 1. A new fade
  // replaces one under way.
  void fadeOut();
  void fadeIn();

  // --- Sequence player (failed player calls are reported and skipped) ----
  // The player and sequence of the accompaniment; either may be null.
  void setMusicPlayer(std::shared_ptr<plat::MusicPlayer> player);
  void setMusicSequence(std::shared_ptr<plat::MusicSequence> sequence);
  plat::MusicPlayer* musicPlayer() const { return player_.get(); }
  plat::MusicSequence* musicSequence() const { return sequence_.get(); }
  // The sequence plays in the controller's graph, track i + 1 into sampler i.
  void setupPlayer();
  void prepareMIDI();
  void playMIDI();
  void playMIDI(plat::MusicPlayer* player, plat::MusicSequence* sequence);
  void stopPlayintMIDIFile();
  void pause();
  void resume();
  void unbindPlayer();
  bool midiIsPlaying() const { return midiIsPlaying_; }

  void goToTime(float beats);
  // To the start of the bar, or of the bar before when on its first beat.
  void backOneBar();
  double getPlayerTime() const;
  KOVBarTimeCode getCurrentTimeCode() const;
  const KOVBarTimeCode& currentTime() const { return currentTime_; }
  double stopTime() const { return stopTime_; }
  // The sampler tracks loop every k beats (0: no loop), from the next start.
  void setLoopBeat(int32_t k);
  int32_t loopBeat() const { return loopBeat_; }
  // Track i + 1 of the sequence; the new state (false without that track).
  bool muteTrack(int32_t i);
  bool soloTrack(int32_t i);
  // The volume of sampler `track`: the volume of its input element on the
  // player group's mixer (its channel's volume, which the controller keeps
  // on that element through rewiring and rebuilt graphs).
  void setVolume(int32_t track, float volume);
  // Decibels of the average power sampler `track` put into the player
  // group's mix in the last cycle, after its volume; the mixer's floor
  // (-120) when silent, before the first cycle and for no such sampler.
  float getTrackdBPower(int32_t track);
  // The player plays `sequence` from now on.
  void transposeSequence(std::shared_ptr<plat::MusicSequence> sequence);
  void changeMIDISpeed(double rate);

  void registerMonitor(KOVSoundEngineMonitor* monitor);
  void unregisterMonitor(KOVSoundEngineMonitor* monitor);
  // Every 10 ms on the main run loop while a player and a chart exist:
  // the position to the monitors.
  void tick();

 private:
  KOVSoundEngine();

  struct Sampler {
    std::shared_ptr<AGAudioUnitChannel> channel;
    std::string preset;  // what to load into a rebuilt unit
  };
  int32_t beatsPerBar() const;
  Sampler* samplerAt(int32_t index);
  void observeGraphRecreation();
  void didRecreateGraph();
  void concertPitchDidChange(float a4);
  // Track i + 1 of the sequence, the one sampler i plays; null without it.
  plat::MusicTrack* trackOf(int32_t i) const;
  // The sampler sequence track i + 1 plays on; null for none.
  const Sampler* samplerOfTrack(size_t i) const;
  // Sequence tracks the player drives.
  size_t routedTracks() const;
  void notifyMonitors(const std::function<void(KOVSoundEngineMonitor&)>& event);
  void stepFade(float step);

  AGAudioController* controller_;
  AGChannelGroup* playerGroup_ = nullptr;
  std::shared_ptr<AGAudioFilter> reverb_;
  float a440_ = 440.0f;
  KOVSoundEngineChart* chart_ = nullptr;

  std::map<std::string, Sampler> channels_;
  std::vector<std::string> currentNodeList_;
  // The chart's set: per chart track, the key of its bank's sampler.
  std::vector<std::string> trackBanks_;
  bool sinewaveLoaded_ = false;

  std::shared_ptr<plat::MusicSequence> sequence_;
  std::shared_ptr<plat::MusicPlayer> player_;  // after the sequence: it goes first
  bool midiIsPlaying_ = false;
  double stopTime_ = 0;
  bool prevStatusIsPlaying_ = false;
  int32_t loopBeat_ = 0;
  KOVBarTimeCode currentTime_;
  std::vector<KOVSoundEngineMonitor*> monitors_;

  std::shared_ptr<plat::Timer> tickTimer_;
  std::shared_ptr<plat::Timer> fadeTimer_;
  plat::Observable<float>::Token a4Token_{};
  plat::NotificationCenter::Token recreateToken_;
};
