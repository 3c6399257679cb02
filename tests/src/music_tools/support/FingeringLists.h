#pragma once
// The fret lists of a fingering search's answers, in the order found.

#include <vector>

#include "music_tools/KOVSolution_StringInstrumentFingering.h"

namespace musictest {

inline std::vector<std::vector<int>> fingerings(const std::vector<KOVSolution_StringInstrumentFingering>& solutions) {
  std::vector<std::vector<int>> result;
  for (const auto& s : solutions) result.push_back(s.fingering());
  return result;
}

}  // namespace musictest
