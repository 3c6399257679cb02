/*
 * Works by plain arithmetic on note numbers: one loop tests note against offset, another cuts a
 * finished list down to a stretch, and nothing is kept between calls.
 */
#include "music_tools/KOVScaleHelper.h"

#include <cstdint>

namespace {

constexpr int kNoteCount = 88;

}  // namespace

std::vector<int> KOVScaleHelper::getAllNotes(const std::vector<int>& offsets, int key) {
  std::vector<int> notes;
  for (int n = 0; n < kNoteCount; ++n) {
    for (int offset : offsets) {
      // In 64 bits: a stored offset may be anything.
      if ((static_cast<int64_t>(n) - key - offset) % 12 == 0) notes.push_back(n);
    }
  }
  return notes;
}

std::vector<int> KOVScaleHelper::getAllNotes(const std::vector<int>&, const std::vector<int>& scale) {
  return getAllNotes(scale, 0);
}

std::vector<int> KOVScaleHelper::getCurrentStringNotes(const std::vector<int>& notes, int begin, int range) {
  std::vector<int> kept;
  for (int note : notes) {
    // The end is summed in 64 bits, so begin + range cannot overflow; a range of 0 or less keeps
    // nothing.
    if (note >= begin && static_cast<int64_t>(note) < static_cast<int64_t>(begin) + range) kept.push_back(note);
  }
  return kept;
}
