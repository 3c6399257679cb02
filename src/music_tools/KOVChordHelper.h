#pragma once
// Chord strings turned into note numbers for accompaniment: a chord with its
// bass below it, a pattern note moved onto the nearest tone of a new chord,
// simple chords (bare triads), the root of a chord string, and chords looked
// up in a chord chart of the bundle ("chords" -> name -> "notes").

#include <cstdint>
#include <string_view>
#include <vector>

#include "music_tools/KOVChordKnowledge.h"
#include "foundation/Value.h"
#include "music_tools/KOVUnknownChordLog.h"

// A parsed chord string, passed by value.
struct KOVChord {
  uint32_t map = 0;  // the type's interval map
  int bass = -1;     // pitch class; the root's without a slash bass
  int root = -1;     // pitch class; -1 when the text is no spelling
  int type = 0;      // 0 for a name not in the table
};

class KOVChordHelper {
 public:
  // Made on the first call, which loads the chart "GCEA"; lives until the
  // process ends. Keep to one thread.
  static KOVChordHelper& sharedChordHelper();

  // Reads the bundle's `name`.plist into data(); when it cannot be read,
  // data() is null and the reason is logged.
  void loadPlistWithGroup(std::string_view name);
  // The chart "ChordChart".
  void loadPlist();
  // The chord's notes in the chart; C (55 48 52 60) for a missing chord, logged.
  std::vector<int> getChord(std::string_view chordString) const;

  // The chord's tones from C5MIDI + root upwards, after a bass note `distance`
  // semitones below C5MIDI + bass (24 when the distance is 0, none when it is
  // negative).
  static std::vector<int> generateChord(std::string_view chordString, int distance = 12);
  static KOVChord getKOVChord(std::string_view chordString);
  // A pattern note written over C, moved onto the nearest tone of the chord
  // and then to the chord's root (between 5 semitones down and 6 up). The
  // answer stays within note numbers 0 to 127.
  static uint8_t findNear(int note, std::string_view chordString);
  // A root alone or with "m": C, Am, F#, Bb, C#m; not C7, Cmaj7, C/E.
  static bool isSimpleChord(std::string_view chordString);
  // The root's pitch class (first two characters when the second is an
  // accidental); -1 when that is no spelling or the string is empty.
  static int noteBaseToIndex(std::string_view chordString);

  static int noteToIndex(std::string_view spelling) { return KOVChordKnowledge::noteToIndex(spelling); }
  static std::string_view indexToNote(int pitchClass) { return KOVChordKnowledge::indexToNote(pitchClass); }
  static int nameToIndex(std::string_view name) { return KOVChordKnowledge::nameToIndex(name); }
  static std::string_view indexToName(int type) { return KOVChordKnowledge::indexToName(type); }
  static uint32_t nameToChordMap(std::string_view name) {
    return static_cast<uint32_t>(KOVChordKnowledge::indexToChordMap(nameToIndex(name)));
  }
  static int countNote(uint64_t map) { return KOVChordKnowledge::countNote64bit(map); }

  // The note at which chord tones are generated; 48 after creation.
  int C5MIDI() const { return C5MIDI_; }
  void setC5MIDI(int note) { C5MIDI_ = note; }
  const plat::Value& data() const { return data_; }

 private:
  int C5MIDI_ = 48;
  plat::Value data_;
  mutable KOVUnknownChordLog unknown_;
};
