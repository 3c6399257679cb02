/*
 * Looks up chord notes in the current tuning's table, which loadTuningMode swaps as a whole. A
 * missing entry, or one without "notes", is reported through the shared miss log and answered with
 * C.
 */
#include "music_tools/KOVUkuleleChordHelper.h"

#include <string>

#include "foundation/SystemLog.h"
#include "music_tools/internal/KOVChordTables.h"
#include "tuner/KOVAudioEngineDictionary.h"

namespace {

constexpr int kTableOffset = 24;

}  // namespace

KOVUkuleleChordHelper& KOVUkuleleChordHelper::sharedUkeChordHelper() {
  static KOVUkuleleChordHelper* provider = [] {
    auto* made = new KOVUkuleleChordHelper();  // lives until the process ends
    made->loadTuningMode(kKOVTenorUkuleleTuningMode);
    return made;
  }();
  return *provider;
}

void KOVUkuleleChordHelper::loadTuningMode(std::string_view tuningMode) {
  const char* table = tuningMode == kKOVTenorUkuleleTuningMode      ? "GCEA"
                      : tuningMode == kKOVSopranoUkuleleTuningMode  ? "ADFsB"
                      : tuningMode == kKOVBaritoneUkuleleTuningMode ? "DGBE"
                                                                    : nullptr;
  // An unrecognised tuning keeps the present table and its log of misses.
  if (table == nullptr) return;
  data_ = KOVAudioEngineDictionary::dictionaryWithPlistName(table);
  // A name missing from the old table may exist in the new one, so misses are reported afresh.
  unknown_.clear();
}

std::vector<int> KOVUkuleleChordHelper::getUkeChord(std::string_view chordName) const {
  if (const plat::Value* entry = KOVChordTableEntry(data_, chordName)) {
    if (const plat::Value* notes = entry->find("notes")) return KOVIntList(*notes);
  }
  unknown_.missed(chordName, "Play C chord");
  return {55, 48, 52, 60};
}

std::vector<int> KOVUkuleleChordHelper::getNotesFormAChord(std::string_view chordName) {
  if (const plat::Value* entry = KOVChordTableEntry(data_, chordName)) {
    if (const plat::Value* notes = entry->find("notes")) {
      std::vector<int> lowered = KOVIntList(*notes);
      // A stored 84 becomes 60. The fallback below already holds sounding pitches, so it must
      // bypass this step.
      for (int& note : lowered) note -= kTableOffset;
      return lowered;
    }
  }
  return getUkeChord(chordName);  // logs and answers the C chord, not lowered
}
