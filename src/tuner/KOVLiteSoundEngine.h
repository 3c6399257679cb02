#pragma once
// A small MIDI playback engine of its own beside the sound engine: its own
// graph of an instrument sampler ("Piano3") and a drum sampler ("Drum")
// mixed into an output unit, single notes on the instrument, sequences
// whose track 1 plays the drums, and the playing position in bars of four
// beats, followed every 10 ms ("kBarChanged" when the bar changes). Nothing
// in the tuner's screens makes it. Main thread (the timer too).
//
// A failed audio call is reported (checkAudioStatus) and what depended on
// it is skipped.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/Types.h"

namespace plat {
class AudioGraph;
class AudioUnit;
class MusicPlayer;
class MusicSequence;
class MusicTrack;
class Timer;
}  // namespace plat

// Posted (no object) when the playing position enters another bar.
extern const char* const kBarChanged;

class KOVLiteSoundEngine {
 public:
  // Made on first call; lives until the process ends.
  static KOVLiteSoundEngine& sharedSoundEngine();
  // Builds and starts the graph, loads the samplers and starts the tick.
  KOVLiteSoundEngine();
  ~KOVLiteSoundEngine();
  KOVLiteSoundEngine(const KOVLiteSoundEngine&) = delete;
  KOVLiteSoundEngine& operator=(const KOVLiteSoundEngine&) = delete;

  // Instrument sampler, drum sampler, output and mixer, in this order, so
  // the instrument is the graph's first music device. True when built.
  bool createAUGraph();
  bool addDrumNode();
  void startGraph();
  void stopAUGraph();
  bool isPlaying() const { return playing_; }

  // With a preset from 0 to 127 (as a signed byte) and an initialised
  // graph: "Piano3" into the instrument, "Drum" into the drums.
  void setupSampler(uint8_t preset);
  void setPresetNumber(uint8_t preset);
  uint8_t presetNumber() const { return presetNumber_; }
  // The property list at `path` as the unit's preset: the unit's status, or
  // kAudioUnitErr_InvalidFile when the file does not read as a dictionary.
  OSStatus loadFromPresetURL(const std::string& path, plat::AudioUnit* unit);

  void playNoteOn(uint32_t note, uint32_t velocity);
  void playNoteOff(uint32_t note);

  // Plays `sequence` in this graph, its track 1 on the drums, the others on
  // the instrument; keeps both.
  void playMIDI(std::shared_ptr<plat::MusicPlayer> player, std::shared_ptr<plat::MusicSequence> sequence);
  // Plays the kept player from beat 28.
  void playMIDIFile();
  void stopPlayintMIDIFile();
  // Stops the player and lets go of the player, the sequence (its tracks
  // disposed of) and the graph.
  void cleanup();
  // Logs every event of the track; a program change on the first channel
  // selects that preset.
  void iterate(const plat::MusicTrack& track);
  // Keeps the first bar asked for until it is taken.
  void loadNext(int32_t bar);
  int32_t nextBar() const { return nextBar_; }
  void addASeq();
  // Starts the 10 ms tick (and ticks once).
  void loadMIDIFile();
  void tick();
  int32_t currentBar() const { return currentBar_; }
  int32_t currentBeat() const { return currentBeat_; }
  void setCurrentBar(int32_t bar);
  void setCurrentBeat(int32_t beat);

  plat::AudioGraph* processingGraph() const { return graph_.get(); }
  plat::AudioUnit* samplerUnit() const { return samplerUnit_; }
  plat::AudioUnit* samplerUnitDrum() const { return samplerUnitDrum_; }
  AUNode samplerNode() const { return samplerNode_; }
  AUNode samplerNodeDrum() const { return samplerNodeDrum_; }
  plat::MusicPlayer* musicPlayer() const { return player_.get(); }
  plat::MusicSequence* musicSequence() const { return sequence_.get(); }

 private:
  std::unique_ptr<plat::AudioGraph> graph_;
  AUNode samplerNode_ = 0, samplerNodeDrum_ = 0, ioNode_ = 0, mixerNode_ = 0;
  plat::AudioUnit* samplerUnit_ = nullptr;
  plat::AudioUnit* samplerUnitDrum_ = nullptr;
  plat::AudioUnit* ioUnit_ = nullptr;
  bool playing_ = false;
  uint8_t presetNumber_ = 0;
  std::shared_ptr<plat::MusicSequence> sequence_;
  std::shared_ptr<plat::MusicPlayer> player_;  // after the sequence: it goes first
  std::shared_ptr<plat::Timer> tickTimer_;
  int32_t currentBar_ = 0, currentBeat_ = 0;
  bool nextBarLoaded_ = false;
  int32_t nextBar_ = 0;
};
