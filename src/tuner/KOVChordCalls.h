#pragma once
// The chord knowledge the chord chart and the accompaniment use. It lives in
// the music tools, which sit above the tuner library: they implement this
// and the start-up root binds it (KOVChordCalls::setShared). Main thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KOVChordCalls {
 public:
  virtual ~KOVChordCalls() = default;

  // The bound calls; null until the start-up root binds them.
  static KOVChordCalls* shared();
  // Not owned; it must live as long as it is bound.
  static void setShared(KOVChordCalls* calls);

  // A note of the chord near `note` (searching outward from its pitch class).
  virtual uint8_t findNear(int note, std::string_view chord) = 0;
  // A bass note `rootDistance` semitones below the root (24 for 0), then the
  // chord's tones above C5.
  virtual std::vector<int> generateChord(std::string_view chord, int rootDistance) = 0;
  // A bare root, or a root and "m".
  virtual bool isSimpleChord(std::string_view chord) = 0;
  // Pitch class 0-11 of the chord's root.
  virtual int noteBaseToIndex(std::string_view chord) = 0;
  // The player's instrument is in its standard tuning.
  virtual bool isSimpleTuningMode() = 0;
  // One MIDI note per string of the player's instrument; below 1 for a
  // string not played.
  virtual std::vector<int> getNotesFormAChord(std::string_view chord) = 0;
  // The root moved by `semitones`, the rest of the name kept.
  virtual std::string transpose(std::string_view chord, int semitones) = 0;
};
