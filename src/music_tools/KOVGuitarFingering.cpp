/*
 * Finds fingerings for a chord string by joining the inherited search with the hand-made table.
 * The full lookup asks the history, then searches, then relaxes the search if that found nothing,
 * then inserts the table's entries and stores the result. The first-only lookup skips the search
 * and takes a single entry from the table's index. Both use one shared history under different
 * kinds, and both use the table only when the current configuration equals the one built from it.
 */
#include "music_tools/KOVGuitarFingering.h"

#include "music_tools/KOVChordClass.h"
#include "music_tools/internal/KOVChordTables.h"
#include "music_tools/KOVGuitarCommonChordFingering.h"

namespace {

using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;

// The solution carries the table's configuration, not the front end's. Both callers reach this
// only after finding the two equal.
KOVSolution_StringInstrumentFingering tableSolution(const KOVConfig_StringInstrumentFingering& config,
                                                    const plat::Value& entry) {
  KOVSolution_StringInstrumentFingering solution(config);
  solution.setFingering(KOVIntList(entry["fingering"]));
  solution.setWhichFinger(KOVIntList(entry["whichFinger"]));
  return solution;
}

}  // namespace

KOVFingeringLookUpHistory& KOVGuitarFingering::lookUpHistory() {
  static auto* history = new KOVFingeringLookUpHistory();  // lives until the process ends
  return *history;
}

KOVConfig_GuitarFingering KOVGuitarFingering::configFromPlist(const plat::Value& table) const {
  const plat::Value& configs = table["configs"];
  KOVConfig_GuitarFingering made;
  made.setCapoPos(static_cast<int32_t>(configs["capoPos"].integerValue()));
  made.setCentralCPitchNumber(static_cast<int32_t>(configs["centralCPitchNumber"].integerValue()));
  made.setStringPitch(KOVIntList(configs["stringPitch"]));
  // These three limits come from the current configuration, so they cannot cause a difference when
  // the result is compared with it. Capo, middle C and open strings are left to decide.
  made.setFretRange(config().fretRange());
  made.setMaxFretInHand(config().maxFretInHand());
  made.setMaxAllowedOmittedString(config().maxAllowedOmittedString());
  return made;
}

Solutions KOVGuitarFingering::getFingeringSolutionsForChordString(std::string_view chordString) {
  KOVFingeringLookUpHistory& history = lookUpHistory();
  // The stored list is returned by value, so a caller may change its answer without changing the
  // history.
  if (const Solutions* stored = history.hit(chordString, KOVFingeringLookUpHistory::kFull, config())) return *stored;

  Solutions solutions = KOVStringInstrumentFingering::getFingeringSolutionsForChordString(chordString);
  // This runs before the table entries are inserted, so a chord that the table covers still gets
  // the relaxed search when the plain one is empty.
  if (solutions.empty()) solutions = _optimized_getFingeringSolutionsForChordString(chordString);

  const plat::Value& table = KOVGuitarCommonChordFingering::sharedInstance().EADGBE();
  const KOVConfig_GuitarFingering tableConfig = configFromPlist(table);
  const plat::Value* fingerings = table.find("fingerings");
  if (config().isEqual(tableConfig) && fingerings != nullptr && fingerings->isArray()) {
    // Counts matches, not table rows: entries for the chord at rows 5 and 9 are inserted with 0
    // and 1, which passes on the table's order.
    size_t at = 0;
    for (const plat::Value& entry : fingerings->arrayValue()) {
      const plat::Value* name = entry.find("chordString");
      if (name == nullptr || !name->isString() || name->stringValue() != chordString) continue;
      insertTableSolution(solutions, tableSolution(tableConfig, entry), at++);
    }
  }
  // An empty answer is not stored, so a chord without solutions is searched again on the next
  // call.
  if (!solutions.empty()) history.addItemToLookUpHistory(solutions, chordString, KOVFingeringLookUpHistory::kFull);
  return solutions;
}

Solutions KOVGuitarFingering::_optimized_getFingeringSolutionsForChordString(std::string_view chordString) {
  KOVChordClass chord(chordString);
  const KOVConfig_StringInstrumentFingering entry = config();
  // The steps below accumulate on this copy: the wider fret range is tried with the longer reach
  // and the free omissions still in force. The untouched copy above serves to restore the
  // configuration.
  KOVConfig_StringInstrumentFingering relaxed = entry;

  relaxed.setMaxAllowedOmittedString(relaxed.numOfString());
  Solutions found = searchUnder(relaxed, chord);
  if (found.empty()) {
    relaxed.setMaxFretInHand(6);
    found = searchUnder(relaxed, chord);
  }
  if (found.empty()) {
    const uint64_t location = relaxed.fretRange().location;
    // The range is a start and a length. The start stays and the length is stretched: from fret 5
    // it becomes 25 - 5 = 20, which covers frets 5 to 24.
    relaxed.setFretRange({location, 25 - location});  // frets up to 24
    found = searchUnder(relaxed, chord);
  }
  // The full lookup compares config() with the table's configuration after this returns, so the
  // original must be back by then or the table would be judged against relaxed limits.
  setConfig(entry);
  return found;
}

std::optional<KOVSolution_StringInstrumentFingering> KOVGuitarFingering::getFirstPListSolutionsForChordString(
    std::string_view chordString) {
  KOVFingeringLookUpHistory& history = lookUpHistory();
  if (const Solutions* stored = history.hit(chordString, KOVFingeringLookUpHistory::kFirstOnly, config())) {
    // front() relies on lists of this kind being non-empty; the only one stored below holds
    // exactly one solution.
    return stored->front();
  }
  const KOVGuitarCommonChordFingering& tables = KOVGuitarCommonChordFingering::sharedInstance();
  const KOVConfig_GuitarFingering tableConfig = configFromPlist(tables.EADGBE());
  const plat::Value* entry = tables.EADGBEFirstFingeringHash().find(chordString);
  // The index can be set apart from the table, so finding an entry in it is not enough: the table
  // must have "fingerings" as well. A failed lookup is not stored.
  if (!config().isEqual(tableConfig) || tables.EADGBE().find("fingerings") == nullptr || entry == nullptr) {
    return std::nullopt;
  }
  KOVSolution_StringInstrumentFingering solution = tableSolution(tableConfig, *entry);
  history.addItemToLookUpHistory({solution}, chordString, KOVFingeringLookUpHistory::kFirstOnly);
  return solution;
}
