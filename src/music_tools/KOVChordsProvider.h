#pragma once
// What the accompaniment asks an instrument for: the note numbers to sound
// for a chord in the current tuning, one per string (below 1 for a string
// that stays silent), and which tuning that is.

#include <string_view>
#include <vector>

// Tuning modes as the tuning-mode items describe them: name, slash, string notes.
inline constexpr std::string_view kKOVStandardGuitarTuningMode = "Standard/E2 A2 D3 G3 B3 E4";
inline constexpr std::string_view kKOVTenorUkuleleTuningMode = "Tenor(C Tunning)/G4 C4 E4 A4";
inline constexpr std::string_view kKOVSopranoUkuleleTuningMode = "Soprano(D Tunning)/A4 D4 F#4 B4";
inline constexpr std::string_view kKOVBaritoneUkuleleTuningMode = "Baritone(Baritone Tunning)/D3 G3 B3 E4";

class KOVChordsProvider {
 public:
  virtual ~KOVChordsProvider() = default;
  virtual std::vector<int> getNotesFormAChord(std::string_view chordName) = 0;
  // Switches the chord table; a mode the provider does not know keeps the
  // table it has.
  virtual void loadTuningMode(std::string_view tuningMode) = 0;
};
