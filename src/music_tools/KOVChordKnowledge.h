#pragma once
// The 73 chord types every chord operation speaks of (index 0 to 72), the
// spellings of the twelve pitch classes (C = 0 ... B = 11, -1 for none), tone
// counting, and the 12 x 73 table of pitch-class sets a reverse chord search
// compares against.
//
// Interval map: bit i set when the chord holds the tone i semitones above its
// root; only bits 0 to 21 are used and bit 0 is always set. Mono-octave mask:
// the map folded into the low 12 bits.
//
// Everything is stateless but the dictionary of the shared instance, which is
// built on the first sharedKnowledge() call (make that call on one thread)
// and only read afterwards.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class KOVChordKnowledge {
 public:
  static constexpr int kNumberOfKeys = 12;
  static constexpr int kNumberOfTypes = 73;

  static KOVChordKnowledge& sharedKnowledge();

  // The pitch-class set of a type on a root (key), or 0 when either lies
  // outside its range.
  uint32_t getMonoOctDictItemForKey(int key, int type) const;

  static int countNote64bit(uint64_t map);
  static int countNote32bit(uint32_t mask);

  // Exact, case-sensitive spelling lookups; -1 for any other text.
  static int noteToIndex(std::string_view spelling);
  // The type of that exact name; 0 (the major triad) for "" and unknown names.
  static int nameToIndex(std::string_view name);
  // True when the text is exactly the name of a type ("" included).
  static bool isTypeName(std::string_view name);

  // Texts of a type or pitch class; out of range they give "[error_note]",
  // "[error_name]" (name and intervals) or "[error_format]".
  static std::string_view indexToNote(int pitchClass);
  static std::string_view indexToName(int type);
  static std::string_view indexToFormatString(int type);
  static std::string_view indexToIntervals(int type);
  // The type's reduced interval maps, in table order; empty out of range.
  static std::vector<int32_t> indexToAlternitiveMap(int type);

  // The type's interval map, or 0 out of range.
  static uint64_t indexToChordMap(int type);
  // The type's mono-octave mask, or 0 out of range.
  static uint32_t indexToMonoOctaveMask(int type);

  KOVChordKnowledge(const KOVChordKnowledge&) = delete;
  KOVChordKnowledge& operator=(const KOVChordKnowledge&) = delete;

 private:
  KOVChordKnowledge();

  // Row = key, column = type.
  std::array<uint32_t, kNumberOfKeys * kNumberOfTypes> revSearchMonoOctDict_{};
};
