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
  // A chart of `data`, prepared, becomes the current one.
  static bool loadTab(plat::Value data);
  // The chart in the property-list file at `path`; false (and the current
  // chart stays) when it cannot be read as a dictionary.
  static bool openTab(const std::string& path);

  explicit KOVTab(plat::Value data = {});
  // Fills the derived properties from data(); the constructor does it.
  void prePressData();

  const plat::Value& data() const { return data_; }
  // The beats of "chords" as written, in ascending order of their value.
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
  int32_t tsBeat_ = 0, tsNote_ = 0, bars_ = 0, transpose_ = 0;
  float bpm_ = 0;
  std::string title_;
};
