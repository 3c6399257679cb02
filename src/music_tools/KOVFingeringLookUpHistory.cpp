/*
 * Keeps solved fingerings in two maps keyed by chord name, chosen by list number. Look-ups return
 * pointers into the maps: adding other names leaves them valid, storing the same name again
 * changes what they point to, and clear() leaves them dangling.
 */
#include "music_tools/KOVFingeringLookUpHistory.h"

#include <utility>

const KOVFingeringLookUpHistory::Solutions* KOVFingeringLookUpHistory::searchLookUpHistoryForChordString(
    std::string_view chordName, int list) const {
  const auto* store = list == kFull ? &full_ : list == kFirstOnly ? &firstOnly_ : nullptr;
  if (store == nullptr) return nullptr;
  const auto it = store->find(chordName);
  return it != store->end() ? &it->second : nullptr;
}

KOVFingeringLookUpHistory::Solutions* KOVFingeringLookUpHistory::searchLookUpHistoryForChordString(
    std::string_view chordName, int list) {
  // Casting const away is sound here because this overload runs on a non-const object.
  return const_cast<Solutions*>(std::as_const(*this).searchLookUpHistoryForChordString(chordName, list));
}

void KOVFingeringLookUpHistory::addItemToLookUpHistory(Solutions item, std::string_view chordName, int list) {
  auto* store = list == kFull ? &full_ : list == kFirstOnly ? &firstOnly_ : nullptr;
  if (store == nullptr) return;
  store->insert_or_assign(std::string(chordName), std::move(item));
}

const KOVFingeringLookUpHistory::Solutions* KOVFingeringLookUpHistory::hit(
    std::string_view chordName, int list, const KOVConfig_StringInstrumentFingering& config) const {
  const Solutions* item = searchLookUpHistoryForChordString(chordName, list);
  // An empty stored list counts as a miss, which also keeps front() below valid. Only the first
  // solution's configuration is compared, so a stored list must come from a single configuration.
  if (item == nullptr || item->empty()) return nullptr;
  // The configuration part of the solution only: its fingering plays no part.
  return config.isEqual(item->front()) ? item : nullptr;
}

void KOVFingeringLookUpHistory::clear() {
  firstOnly_.clear();
  full_.clear();
}
