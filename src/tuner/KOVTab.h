#pragma once
// A chord chart: chords placed on beats, time signature, length, tempo,
// title, key and the accompaniment tracks that play it, read from a
// property list. One chart is current for the process (currentTab); the
// accompaniment asks it which chord sounds at a beat and the sound engine
// reads its tracks and time signature. Main thread.
//
// Chart keys: "chords" (beat written as a number → chord name), "ts"
// ("3/4"), "blen" (beats), "tempo" (bpm), "displayname", "key", "tracks"
// (array of {"id", "method", "soundbank"}), "patterns" (read by the
// accompaniment). Every key may be missing.
//
// The lengths are checked when a chart is loaded: the accompaniment copies
// one pattern beat per beat of "len", so a chart of a few bytes could
// otherwise describe years of music.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

class KOVTab {
 public:
  // The current chart; null until one is loaded.
  static std::shared_ptr<KOVTab> currentTab();
  static void setCurrentTab(std::shared_ptr<KOVTab> tab);
  // A chart without data becomes the current one.
  static void emptyTab();
  // The longest piece a chart may describe: what a render may last.
  static constexpr double kLongestPieceSeconds = 3600;
  // Pattern beats the accompaniment may copy in all, whatever the tempo:
  // four tracks, each an hour long at 120 bpm.
  static constexpr double kMostPatternBeats = 4 * kLongestPieceSeconds * 120 / 60;
  // Events the accompaniment may make in all: those it copies from the
  // patterns (notes and the controllers, pitch bends and pressure beside
  // them) and the notes the tracks' methods make of them, counted from each
  // placement's slices before anything is built: a pattern's file may hold
  // a million events in a beat. About 70 a beat over the most pattern
  // beats; the bundle's patterns hold at most 3 in any beat.
  static constexpr size_t kMostPatternEvents = 2'000'000;

  // The most tracks a chart may have: each plays on a sampler of its own
  // bank, and real charts have three or four.
  static constexpr size_t kMostTracks = 64;
  // The longest chord name and beat of "chords", in bytes: the chord tables'
  // longest name has 7, and a beat is a number.
  static constexpr size_t kLongestChordText = 32;

  // A chart of `data`, prepared, becomes the current one; false (with the
  // reason in *reason, and the current chart kept) when it is refused
  // (refusal).
  static bool loadTab(plat::Value data, std::string* reason = nullptr);
  // The chart in the property-list file at `path`; false (and the current
  // chart stays) when it cannot be read as a dictionary or loaded, with the
  // reason after the path in *reason.
  static bool openTab(const std::string& path, std::string* reason = nullptr);
  // Why the chart `data` cannot be played, naming the field, or "" when it
  // can: a "len", "blen" or "tempo" that is not a finite number above 0, a
  // "plen" below 0 or not finite (0 copies without wrapping), a "start"
  // that is not finite, a placement or "blen" ending past
  // kLongestPieceSeconds at the chart's tempo (120 bpm without one), or more
  // than kMostPatternBeats pattern beats to copy in all (tracks that share
  // an id count each time).
  static std::string lengthsRefusal(const plat::Value& data);
  // Why the chart `data` is refused, naming the field, or "" when it can be
  // played: more than kMostTracks tracks, a placement's "pattern" that
  // cannot name a file of the bundle (KOVResourceNameRefusal), a beat or
  // chord name of "chords" longer than kLongestChordText, or its lengths
  // (lengthsRefusal).
  static std::string refusal(const plat::Value& data);
  // A name from a chart (a track id, a bank) as a one-line message quotes
  // it: control characters as '?', cut after 40 bytes with "...".
  static std::string printable(const std::string& name);

  explicit KOVTab(plat::Value data = {});
  // Fills the derived properties from data(); the constructor does it.
  void prePressData();

  const plat::Value& data() const { return data_; }
  // The beats of "chords" as written, in ascending order of their value
  // (any that reads as no number last).
  const std::vector<std::string>& chordPoints() const { return chordPoints_; }
  // Beats per bar and the beat's note value; 0 when "ts" is not "a/b".
  int32_t tsBeat() const { return tsBeat_; }
  int32_t tsNote() const { return tsNote_; }
  // Whole bars of "blen"; 0 without beats per bar.
  int32_t bars() const { return bars_; }
  float bpm() const { return bpm_; }
  const std::string& title() const { return title_; }
  // Semitones by which chords are read transposed.
  int32_t transpose() const { return transpose_; }
  void setTranspose(int32_t semitones) { transpose_ = semitones; }

  // The chord whose change lies at or before `beat` (the first chord before
  // the first change); "x" when the chart has no chords.
  std::string getChordByBeatWithoutTranspose(float beat) const;
  // The same, transposed when transpose() is not 0.
  std::string getChordByBeat(float beat) const;
  // The distinct chords in order of first appearance, transposed (also by 0,
  // which spells the roots as the transposition does).
  std::vector<std::string> getRelatedChords() const;
  // "key", transposed likewise.
  std::string getKey() const;

 private:
  plat::Value data_;
  std::vector<std::string> chordPoints_;
  std::vector<float> chordBeats_;  // their values, in the same order
  size_t numberedPoints_ = 0;      // those before the first "nan"
  int32_t tsBeat_ = 0, tsNote_ = 0, bars_ = 0, transpose_ = 0;
  float bpm_ = 0;
  std::string title_;
};
