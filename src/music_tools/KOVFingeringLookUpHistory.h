#pragma once
// Answers a front end has given, by chord name, for the rest of the process:
// list 1 ("firstOnly") holds one solution per name, list 2 ("full") the whole
// list. Entries are replaced, never removed. A stored item answers only a
// query made under the configuration it was solved under, which every
// solution carries; keys are chord names alone. No lock: callers keep to
// one thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "music_tools/KOVSolution_StringInstrumentFingering.h"

class KOVFingeringLookUpHistory {
 public:
  using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;
  static constexpr int kFirstOnly = 1;
  static constexpr int kFull = 2;

  // The stored item, or nullptr (also for a list number other than 1 or 2).
  const Solutions* searchLookUpHistoryForChordString(std::string_view chordName, int list) const;
  // The same, to change in place: the solution look-up marks the stored
  // solutions it hands out for left-handed display.
  Solutions* searchLookUpHistoryForChordString(std::string_view chordName, int list);
  // Stores or replaces the item; other list numbers store nothing.
  void addItemToLookUpHistory(Solutions item, std::string_view chordName, int list);
  // The stored item when its first solution was solved under `config`.
  const Solutions* hit(std::string_view chordName, int list, const KOVConfig_StringInstrumentFingering& config) const;
  void clear();

 private:
  std::map<std::string, Solutions, std::less<>> firstOnly_;
  std::map<std::string, Solutions, std::less<>> full_;
};
