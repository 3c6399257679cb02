/*
 * Answers chord queries from the shared history when it can, otherwise by searching and then
 * consulting the tuning's table. The full query and the table-only query store their answers under
 * separate kinds, so a single table tab is not mistaken for a full list.
 */
#include "music_tools/KOVUkuleleFingering.h"

#include <algorithm>

#include "music_tools/KOVChordClass.h"
#include "music_tools/internal/KOVChordTables.h"
#include "music_tools/KOVUkuleleCommonChordFingering.h"

namespace {

using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;

// The table's tab for the chord under `config`, or nullptr.
const plat::Value* tableTab(const KOVConfig_StringInstrumentFingering& config, std::string_view chordString) {
  const KOVUkuleleCommonChordFingering::LUT* lut =
      KOVUkuleleCommonChordFingering::sharedInstance().LUTForConfig(config);
  if (lut == nullptr) return nullptr;
  const plat::Value* entry = KOVChordTableEntry(lut->table, chordString);
  const plat::Value* tab = entry != nullptr ? entry->find("tab") : nullptr;
  // A missing configuration, chord or list all end as nullptr, so callers need only one test.
  return tab != nullptr && tab->isArray() ? tab : nullptr;
}

KOVSolution_StringInstrumentFingering tabSolution(const KOVConfig_StringInstrumentFingering& config,
                                                  const plat::Value& tab) {
  KOVSolution_StringInstrumentFingering solution(config);
  solution.setFingering(KOVIntList(tab));
  return solution;
}

}  // namespace

KOVFingeringLookUpHistory& KOVUkuleleFingering::lookUpHistory() {
  static auto* history = new KOVFingeringLookUpHistory();  // lives until the process ends
  return *history;
}

Solutions KOVUkuleleFingering::getFingeringSolutionsForKOVChord(const KOVChordClass& chord) const {
  // The qualified call reaches the base solver; an unqualified one would dispatch back to this
  // override and recurse.
  Solutions found = KOVStringInstrumentFingering::getFingeringSolutionsForKOVChord(chord);
  const size_t notes = chord.displayedNotes().size();
  if (notes < 2) return found;
  KOVChordClass inverted = chord;
  for (size_t i = 1; i < notes; ++i) {
    // The copy keeps its inversion between passes, so each step goes one further. A chord with
    // four displayed notes gets the search above plus three here.
    inverted.inverseByIncrement(1, false);
    Solutions more = KOVStringInstrumentFingering::getFingeringSolutionsForKOVChord(inverted);
    found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return found;
}

Solutions KOVUkuleleFingering::getFingeringSolutionsForChordString(std::string_view chordString) {
  KOVFingeringLookUpHistory& history = lookUpHistory();
  if (const Solutions* stored = history.hit(chordString, KOVFingeringLookUpHistory::kFull, config())) return *stored;

  Solutions solutions = getFingeringSolutionsForKOVChord(KOVChordClass(chordString));
  if (solutions.empty()) solutions = _optimized_getFingeringSolutionsForChordString(chordString);
  // Stable, so solutions that compare equal stay in the order the inversions were searched.
  std::stable_sort(solutions.begin(), solutions.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });

  // Inserted after the sort, which could otherwise move the table's tab away from the front.
  if (const plat::Value* tab = tableTab(config(), chordString))
    insertTableSolution(solutions, tabSolution(config(), *tab), 0);
  // An empty result is not stored, so a chord without solutions is searched again on the next
  // query.
  if (!solutions.empty()) history.addItemToLookUpHistory(solutions, chordString, KOVFingeringLookUpHistory::kFull);
  return solutions;
}

Solutions KOVUkuleleFingering::_optimized_getFingeringSolutionsForChordString(std::string_view chordString) {
  KOVChordClass chord(chordString);
  const KOVConfig_StringInstrumentFingering entry = config();
  Solutions found = searchReducedSets(chord);
  if (found.empty()) {
    KOVConfig_StringInstrumentFingering relaxed = entry;
    const uint64_t location = relaxed.fretRange().location;
    // The second number is a length: from fret 3 it is 14, which covers frets 3 to 16.
    relaxed.setFretRange({location, 17 - location});  // frets up to 16
    found = searchUnder(relaxed, chord);
    setConfig(entry);
  }
  return found;
}

std::optional<KOVSolution_StringInstrumentFingering> KOVUkuleleFingering::getFirstPListSolutionsForChordString(
    std::string_view chordString) {
  KOVFingeringLookUpHistory& history = lookUpHistory();
  if (const Solutions* stored = history.hit(chordString, KOVFingeringLookUpHistory::kFirstOnly, config())) {
    // Safe to take the front, since lists of this kind are stored below with exactly one solution.
    return stored->front();
  }
  const plat::Value* tab = tableTab(config(), chordString);
  if (tab == nullptr) return std::nullopt;
  KOVSolution_StringInstrumentFingering solution = tabSolution(config(), *tab);
  history.addItemToLookUpHistory({solution}, chordString, KOVFingeringLookUpHistory::kFirstOnly);
  return solution;
}
