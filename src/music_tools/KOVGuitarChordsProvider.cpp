/*
 * Answers a chord name with the "notes" list of its table entry, or with six neighbouring notes
 * when there is no such entry or list. loadTuningMode fills the table that the lookups read and
 * clears the record of missed chords with it, since misses noted against the old table say nothing
 * about the new one.
 */
#include "music_tools/KOVGuitarChordsProvider.h"

#include <string>

#include "foundation/SystemLog.h"
#include "music_tools/internal/KOVChordTables.h"
#include "tuner/KOVAudioEngineDictionary.h"

KOVGuitarChordsProvider& KOVGuitarChordsProvider::sharedGuitarChordHelper() {
  static KOVGuitarChordsProvider* provider = [] {
    auto* made = new KOVGuitarChordsProvider();  // lives until the process ends
    made->loadTuningMode(kKOVStandardGuitarTuningMode);
    return made;
  }();
  return *provider;
}

void KOVGuitarChordsProvider::loadTuningMode(std::string_view tuningMode) {
  // Any other tuning leaves the current table and the recorded misses untouched.
  if (tuningMode != kKOVStandardGuitarTuningMode) return;
  data_ = KOVAudioEngineDictionary::dictionaryWithPlistName("EADGBE");
  unknown_.clear();
}

std::vector<int> KOVGuitarChordsProvider::getNotesFormAChord(std::string_view chordName) {
  if (const plat::Value* entry = KOVChordTableEntry(data_, chordName)) {
    if (const plat::Value* notes = entry->find("notes")) return KOVIntList(*notes);
  }
  // An entry that exists but has no "notes" ends here too, and counts as a miss.
  unknown_.missed(chordName, "Play error chord");
  return {55, 56, 57, 58, 59, 60};
}
