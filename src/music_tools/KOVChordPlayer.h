#pragma once
// Sounds chords and single notes on a sampled guitar or ukulele. Each of
// the two shared players owns one sampler channel, added to the sound
// engine's controller and registered under its bank's name. A chord is a
// list of note numbers (−1 for a muted string) strummed 0.05 s apart, or
// arpeggiated 0.25 s apart and then strummed. Chord notes go to the sampler
// an octave up when the shared chord defaults name the guitar (player type
// 0) and an octave down otherwise; the banks are pitched so that chords
// sound as written. Main thread only: the notes, their releases and an
// arpeggio's closing strum run on the main run loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class AGAudioController;
class KOVAudioInstrumentChannel;
namespace plat {
class Bundle;
}

class KOVChordPlayer {
 public:
  static constexpr const char* kGuitarBank = "KOVGuitarMinimal";
  static constexpr const char* kUkuleleBank = "KOVUkuleleMinimal";

  // The ukulele player for 1, the guitar player for anything else.
  static KOVChordPlayer& sharedPlayer(int64_t playerType);
  // Made once on the shared sound engine's controller; they live until the
  // process ends.
  static KOVChordPlayer& sharedPlayerForUkulele();
  static KOVChordPlayer& sharedPlayerForGuitar();

  // A player of the bank `preset` on `controller` (the shared players use
  // the sound engine's): its channel is added to the controller, loaded and
  // registered under the bank's name (the first of a name stays registered).
  KOVChordPlayer(const std::string& preset, AGAudioController& controller);
  ~KOVChordPlayer();
  KOVChordPlayer(const KOVChordPlayer&) = delete;
  KOVChordPlayer& operator=(const KOVChordPlayer&) = delete;

  // The property list `name` (type "plist", else no type) of the bundle;
  // null when it cannot be read.
  static plat::Value loadDictPlistInBundle(std::string_view name, const plat::Bundle& bundle);

  // A single note, an octave down, for `susTime` seconds (3 by default) at
  // `gain` (64 by default; 0 to 127), after taking back any bend.
  void playNote(int note);
  void playNote(int note, float gain);
  void playNote(int note, float gain, int susTime);
  // A single note bent by `bend` (truncated; −64 to 63), for 3 s.
  void playNote(int note, float gain, float bend);

  // These answer the playing time in seconds: 0 when no note sounds.
  double playNotes(const std::vector<int>& notes);
  double playNotesArp(const std::vector<int>& notes);
  // A strum, or an arpeggio whose closing strum follows it; the time
  // counts the arpeggio and one strum gap per entry, muted ones too.
  double playNotes(const std::vector<int>& notes, bool withArp);
  // The sounding notes one gap apart at 127 / their number each; the
  // number of sounding notes times the gap.
  double playNotesWithGap(const std::vector<int>& notes, float gap);

  static bool isFreeChord(std::string_view chordType);

  // From the start of an arpeggio until its closing strum started.
  bool isPlaying() const { return playingArpeggio_; }
  // Stops at once: the sounding notes are released, notes to come and an
  // arpeggio's closing strum are dropped.
  void cancelPlaying();

  int defaultGap() const { return defaultGap_; }
  void setDefaultGap(int gap) { defaultGap_ = gap; }
  float defaultSpeed() const { return defaultSpeed_; }
  void setDefaultSpeed(float speed) { defaultSpeed_ = speed; }
  // The "KSChords" table, for callers; the player does not read it.
  const plat::Value& data() const { return data_; }
  // Null when the sampler could not be made (nothing then sounds).
  KOVAudioInstrumentChannel* guitarPlayer() const { return guitarPlayer_.get(); }

 private:
  double play(const std::vector<int>& notes, double gap);

  bool playingArpeggio_ = false;
  int defaultGap_ = 0;
  float defaultSpeed_ = 0;
  plat::Value data_;
  std::shared_ptr<KOVAudioInstrumentChannel> guitarPlayer_;
  std::shared_ptr<const std::function<void()>> closingStrum_;
};
