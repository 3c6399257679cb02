/*
 * Turns comma-separated scale text into semitone numbers, and holds the scale list and the neck
 * layout in one shared object. The constructor loads the list and computes the fret values once.
 * Parsing is static and uses neither, and takes its degree values from KOVNotationUtils so that
 * both read degrees alike.
 */
#include "music_tools/KOVGuitarScaleHelper.h"

#include <algorithm>

#include "music_tools/KOVNotationUtils.h"
#include "tuner/KOVAudioEngineDictionary.h"

namespace {

constexpr int kFretCount = 24;
constexpr int kFretStep = 50;

}  // namespace

KOVGuitarScaleHelper& KOVGuitarScaleHelper::sharedGuitarScaleHelper() {
  static KOVGuitarScaleHelper* const helper = new KOVGuitarScaleHelper();  // lives until the process ends
  return *helper;
}

KOVGuitarScaleHelper::KOVGuitarScaleHelper() : guitarMarkers_{2, 4, 6, 8, 11, 14, 16, 18} {
  loadTuningMode();
  for (int fret = 0; fret < kFretCount; ++fret) guitarFrets_.push_back(fret * kFretStep);
}

void KOVGuitarScaleHelper::loadTuningMode() {
  const plat::Value table = KOVAudioEngineDictionary::dictionaryWithPlistName("Scales");
  const plat::Value* scales = table.find("scales");
  // The pointer leads into the local table, so the list is copied into the member before that
  // table goes away.
  data_ = scales ? *scales : plat::Value();
}

std::vector<int> KOVGuitarScaleHelper::getScaleArray(std::string_view scale) {
  std::vector<int> semitones;
  size_t start = 0;
  while (start <= scale.size()) {
    // Without a further comma the end is clamped to the text's size, which makes the next start
    // size + 1 and ends the loop. For "1,b3" the components start at 0 and 2, and the start then
    // becomes 5, past the size of 4.
    const size_t comma = std::min(scale.find(',', start), scale.size());
    const std::string_view component = scale.substr(start, comma - start);
    start = comma + 1;
    // An empty component (",," or a trailing comma) has no degree to read.
    if (component.empty()) continue;
    if (component.size() == 1) {
      semitones.push_back(getNoteIdx(component[0]));
    } else if (component[0] == 'b') {
      // "b3" gives 4 - 1 = 3; in the branch below "#4" gives 5 + 1 = 6.
      semitones.push_back(getNoteIdx(component[1]) - 1);
    } else if (component[0] == '#') {
      semitones.push_back(getNoteIdx(component[1]) + 1);
    }
  }
  return semitones;
}

int KOVGuitarScaleHelper::getNoteIdx(char degree) { return KOVNotationUtils::getNoteIdx(degree); }
