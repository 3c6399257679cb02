#pragma once
// Scales as note numbers (60 = middle C) over the 88 notes 0 to 87, and the
// part of a note list that falls on one stretch of a string.

#include <vector>

class KOVScaleHelper {
 public:
  // Every note n from 0 to 87, rising, for which n − key − offset is a
  // multiple of 12 for an offset of the list; a note fitting two offsets is
  // listed twice.
  static std::vector<int> getAllNotes(const std::vector<int>& offsets, int key);
  // The scale on key 0; the first list plays no part.
  static std::vector<int> getAllNotes(const std::vector<int>& unused, const std::vector<int>& scale);
  // The notes of the list, in its order, with begin ≤ note < begin + range.
  static std::vector<int> getCurrentStringNotes(const std::vector<int>& notes, int begin, int range);
};
