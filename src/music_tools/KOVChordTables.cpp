/*
 * Reads chord property lists defensively: a missing key or an entry of the wrong kind gives null
 * or an empty list.
 */
#include "music_tools/internal/KOVChordTables.h"

const plat::Value* KOVChordTableEntry(const plat::Value& table, std::string_view chordName) {
  const plat::Value* chords = table.find("chords");
  if (chords == nullptr) return nullptr;
  const plat::Value* entry = chords->find(chordName);
  return entry != nullptr && entry->isDictionary() ? entry : nullptr;
}

std::vector<int> KOVIntList(const plat::Value& list) {
  std::vector<int> numbers;
  if (!list.isArray()) return numbers;
  numbers.reserve(list.size());
  for (const plat::Value& v : list.arrayValue()) {
    // One non-number discards the whole list, so the positions in a returned list match the
    // source.
    if (!v.isNumber()) return {};
    numbers.push_back(static_cast<int>(v.integerValue()));
  }
  return numbers;
}
