#pragma once
// Builds accompaniment as a MIDI sequence: drum, chord and bass tracks
// assembled beat by beat from pattern MIDI files of the bundle and fitted to
// the chords of the current chord chart (KOVTab) or of a progression, with
// the chord knowledge bound to KOVChordCalls. The sound engine plays the
// result and asks which drum notes it uses. Main thread.
//
// Bars have 4 beats wherever the generator counts bars itself. A failed
// sequence call is reported and skipped. A chart's pattern file that cannot
// be loaded (missing, not a regular file, not a Standard MIDI File) refuses
// the chart's accompaniment, and so do placements whose tracks would make
// more than KOVTab::kMostPatternEvents events in all. Each pattern file a
// chart names is read once, by the count that precedes the build; only the
// one-beat slices the placements copy are kept for the build.
//
// The chart's accompaniment has one sequence track per chart track, in the
// chart's order after the first, empty one: chart track i plays sequence
// track i + 1, placements or not.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KOVTab;
class KOVPatternSlices;

namespace plat {
class MusicPlayer;
class MusicSequence;
class MusicTrack;
}  // namespace plat

class KOVMIDIGenerator {
 public:
  static KOVMIDIGenerator& sharedKOVMIDIGenerator();
  KOVMIDIGenerator();
  ~KOVMIDIGenerator();
  KOVMIDIGenerator(const KOVMIDIGenerator&) = delete;
  KOVMIDIGenerator& operator=(const KOVMIDIGenerator&) = delete;

  // Whether the built sequence is also written to Documents/test.mid.
  // A caller that may still refuse to play it (the render) leaves it, and
  // writes the copy with writeSequenceCopy once it plays.
  enum class SequenceCopy { Write, Leave };
  // The accompaniment of the current chart (null without one, or when it is
  // refused: KOVTab::refusal, madeEventsRefusal, or a pattern file that
  // does not load; refused before anything is copied or written), written
  // to Documents/test.mid in the application home as `copy` asks. The
  // player plays musicSequence(): keep the two together. A refusal's reason
  // goes to *reason when given, else to the log as "Chart refused: …".
  std::shared_ptr<plat::MusicPlayer> generatePlayerWithCurrentTab(std::string* reason = nullptr,
                                                                  SequenceCopy copy = SequenceCopy::Write);
  // Writes `smf` as the copy of the sequence, Documents/test.mid, whole or
  // not at all; a failure is logged and kept (sequenceCopyFailure).
  void writeSequenceCopy(const std::vector<uint8_t>& smf);
  // Where the last copy was written (empty when none was since the last
  // generatePlayerWithCurrentTab), and why the write failed (empty when it
  // was written): a failed copy leaves the file as it was, the
  // accompaniment played all the same.
  const std::string& sequenceCopyPath() const { return copyPath_; }
  const std::string& sequenceCopyFailure() const { return copyFailure_; }
  // A progression (one chord per bar) over the pattern loaded by loadResp.
  std::shared_ptr<plat::MusicPlayer> generatePlayerWithProgressing(const std::vector<std::string>& chords);
  // The bundle's `name`.mid as the progression pattern.
  void loadResp(const std::string& name);
  // A track of the last chart built on the drum bank (kKOVDrumSoundbank)
  // plays `note`, whatever the track's method.
  bool drumNoteUsed(int32_t note) const;

  // A new player and sequence at currentTempo(): tempo and 4/4 at beat 0,
  // then one empty track.
  void initPlayer();
  // The chart's tracks in order; the notes of those on the drum bank are
  // added to the drum notes, which the build cleared as it began.
  void processCurrentTab();
  // A track of the chart's placements for `id`, then treated by `method`:
  // "apply", "gen", "gennote"; "-" (drums) and any other leave it as
  // copied. The slices come from what the chart's count read
  // (generatePlayerWithCurrentTab); a pattern it did not read copies
  // nothing. The track made, or null when none was.
  const plat::MusicTrack* precessOneTrack(const std::string& id, const std::string& method);
  // Every note moved to the nearest tone of the chord at its beat.
  void applyChord(plat::MusicTrack& track);
  // Guitar notes from the track's instruction notes (strums, roots, strings).
  void genChord(plat::MusicTrack& track);
  // Bass notes from the track's instruction notes 12 to 23.
  void genBassChord(plat::MusicTrack& track);
  // The string nearest `ideal` that sounds (a note of 1 or more), searching
  // up, then down; -1 when none does.
  static int findUseableString(const std::vector<int>& strings, int ideal);
  // Why the chart's tracks, over all of them, would make more events than
  // KOVTab::kMostPatternEvents, or why one of its pattern files does not
  // load, naming the track; "" when neither. Counted per placement beat,
  // before anything is built: the events the slice copies, and at most
  // those the track's method makes of them ("gen": a fingering's strings
  // and one more for each note 2 or 3, one for each note 0, 1 or 12 to 23;
  // "gennote": one for each note 12 to 23). Reads each pattern file once,
  // keeping in *keep, when given, the slices the placements copy (at most
  // kMostPatternEvents events in all) for the build.
  static std::string madeEventsRefusal(const KOVTab& tab, KOVPatternSlices* keep = nullptr);
  // Adds the notes of `track` to the drum notes.
  void checkDrumUsedNote(const plat::MusicTrack& track);
  void addProgressiong(const std::vector<std::string>& chords);
  // Forgets the last player (whoever holds it keeps it).
  void clean();
  void cleanIfNeed();

  float currentTempo() const { return currentTempo_; }
  void setCurrentTempo(float bpm) { currentTempo_ = bpm; }
  const std::shared_ptr<plat::MusicPlayer>& musicPlayer() const { return player_; }
  const std::shared_ptr<plat::MusicSequence>& musicSequence() const { return sequence_; }
  plat::MusicSequence* musicPattenSequence() const { return patternSequence_.get(); }

 private:
  std::array<uint8_t, 128> drumNotes_{};
  float currentTempo_ = 120.0f;
  std::shared_ptr<plat::MusicSequence> sequence_;
  std::shared_ptr<plat::MusicPlayer> player_;  // after the sequence: it goes first
  std::unique_ptr<plat::MusicSequence> patternSequence_;
  std::unique_ptr<KOVPatternSlices> slices_;  // what the count read, during the build
  std::string copyPath_, copyFailure_;  // the last chart's copy of its sequence
};
