#pragma once
// Owner of the process's one audio controller. Whatever needs the audio
// engine asks the sound engine for mainAudioController(); the first request
// creates and starts it. Around it the engine keeps the player group for
// instrument channels, with a reverb while the settings ask for one, tuned
// to the tuner's concert pitch. Main thread only.
//
// Instrument samplers, their presets and the MIDI sequence player come
// later; they join the player group made here.

#include <cstdint>
#include <memory>

class AGAudioController;
class AGAudioFilter;
struct AGChannelGroup;

class KOVSoundEngine {
 public:
  // The engine of the process, created on first call.
  static KOVSoundEngine& sharedSoundEngine();

  // The controller of the process: non-interleaved 16-bit stereo, input as
  // the sound-engine settings say, mixing with other programs allowed,
  // started. Later calls return it unchanged, whatever the input switch.
  AGAudioController& mainAudioController();
  AGAudioController& mainAudioController(bool useInput);

  // The group of instrument channels.
  AGChannelGroup* playerGroup() const { return playerGroup_; }
  // The reverb on the player group; null when the engine was created without.
  AGAudioFilter* reverb() const { return reverb_.get(); }
  // The concert pitch the instruments are tuned to; follows the tuner's A4.
  float a440() const { return a440_; }

  // An instrument tuned to 440 Hz plays at `a440` with this coarse tuning
  // (whole semitones) and fine tuning (cents): fine alone within 99 cents.
  struct Tuning {
    float coarse;
    float fine;
  };
  static Tuning samplerTuning(float a440);

 private:
  KOVSoundEngine();

  AGChannelGroup* playerGroup_ = nullptr;
  std::shared_ptr<AGAudioFilter> reverb_;
  float a440_ = 440.0f;
};
