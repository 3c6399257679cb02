/*
 * Holds the constant table of chord types and answers look-ups in it by name or by index. The
 * position of a row in the table is the type's index, so the order of rows is part of the
 * interface. Names and spellings are found by linear scans that return the first match, while
 * index look-ups check the range and then read the row. The shared instance derives its dictionary
 * from the same table: each type's map is folded into one octave for key 0, and every further key
 * is the previous one rotated by a semitone.
 */
#include "music_tools/KOVChordKnowledge.h"

#include <initializer_list>

namespace {

// Sets one bit for each semitone: {0, 4, 7} gives 1 + 16 + 128 = 145. The table is evaluated at
// compile time, so a negative semitone or one above 63 stops the build instead of shifting out of
// range.
constexpr uint64_t bits(std::initializer_list<int> semitones) {
  uint64_t map = 0;
  for (int s : semitones) map |= uint64_t{1} << s;
  return map;
}

// At most seven reduced sets per type (the dominant seventh flat nine).
struct Alternatives {
  // Entries from count onwards stay 0 and are not sets; readers must stop at count.
  std::array<int32_t, 7> maps{};
  int count = 0;
};

// Packs the given sets in argument order, so Set{0, 4, 9} alone becomes maps[0] = 529 with count
// 1, and no arguments leave count 0. Callers have to write Set before the braces, because a bare
// braced list cannot be deduced for a parameter pack. The cast to 32 bits loses nothing while
// tones stay below bit 31.
template <typename... Sets>
constexpr Alternatives alternatives(Sets... sets) {
  // Without this limit the fold below would index past the end of maps.
  static_assert(sizeof...(sets) <= 7);
  Alternatives result;
  ((result.maps[result.count++] = static_cast<int32_t>(bits(sets))), ...);
  return result;
}

// One row of the table. The map and the intervals text are written separately and nothing checks
// one against the other, so a change to a chord's tones has to be made in both.
struct ChordType {
  // The key nameToIndex searches for. It has to be unique, since a second row with the same name
  // would not be reached.
  std::string_view name;
  // Not unique: "7sus4" and "7sus" hold the same tones, so a map or mask alone does not identify a
  // type.
  uint64_t map;
  std::string_view intervals;
  std::string_view format;
  Alternatives alternatives;
};

using Set = std::initializer_list<int>;

// The texts are kept byte for byte as chord strings and typesetting use
// them, odd ones included ("mim", "b7b9").
// clang-format off
constexpr std::array<ChordType, KOVChordKnowledge::kNumberOfTypes> kChordTypes = {{
    {"", bits({0, 4, 7}), "1,3,5", "", alternatives()},  // 0
    {"aug", bits({0, 4, 8}), "1,3,#5", "+:", alternatives()},  // 1
    {"6", bits({0, 4, 7, 9}), "1,3,5,6", "6:", alternatives(Set{0, 4, 9})},  // 2
    {"maj7", bits({0, 4, 7, 11}), "1,3,5,7", "7:maj", alternatives(Set{0, 4, 11}, Set{0, 7, 11})},  // 3
    {"add9", bits({0, 4, 7, 14}), "1,3,5,9", "(add9):", alternatives(Set{0, 7, 14}, Set{0, 4, 14})},  // 4
    {"add2", bits({0, 2, 4, 7}), "1,2,3,5", "(add2):", alternatives(Set{0, 2, 7}, Set{0, 2, 4})},  // 5
    {"maj9", bits({0, 4, 7, 11, 14}), "1,3,5,7,9", "9:maj", alternatives(Set{0, 4, 11, 14})},  // 6
    {"69", bits({0, 4, 7, 9, 14}), "1,3,5,6,9", "69:", alternatives(Set{0, 4, 9, 14}, Set{4, 7, 9, 14}, Set{4, 9, 14})},  // 7
    {"maj7add13", bits({0, 4, 7, 11, 21}), "1,3,5,7,13", "7(add13):maj", alternatives(Set{0, 4, 11, 21})},  // 8
    {"maj7b5", bits({0, 4, 6, 11}), "1,3,b5,7", "7(b5):maj", alternatives(Set{0, 6, 11})},  // 9
    {"maj7#5", bits({0, 4, 8, 11}), "1,3,#5,7", "7(#5):maj", alternatives(Set{0, 8, 11})},  // 10
    {"maj7#11", bits({0, 4, 7, 11, 18}), "1,3,5,7,#11", "7(#11):maj", alternatives(Set{0, 4, 11, 18}, Set{0, 7, 11, 18})},  // 11
    {"maj9#11", bits({0, 4, 7, 11, 14, 18}), "1,3,5,7,9,#11", "9(#11):maj", alternatives(Set{0, 4, 11, 14, 18}, Set{0, 7, 11, 14, 18})},  // 12
    {"maj13#11", bits({0, 4, 7, 11, 14, 18, 21}), "1,3,5,7,9,#11,13", "13(#11):maj", alternatives()},  // 13
    {"m", bits({0, 3, 7}), "1,b3,5", ":min", alternatives()},  // 14
    {"m6", bits({0, 3, 7, 9}), "1,b3,5,6", "6:min", alternatives()},  // 15
    {"m7", bits({0, 3, 7, 10}), "1,b3,5,b7", "7:min", alternatives()},  // 16
    {"m7#5", bits({0, 3, 8, 10}), "1,b3,#5,b7", "7(#5):mim", alternatives()},  // 17
    {"mmaj7", bits({0, 3, 7, 11}), "1,b3,5,7", "maj7:min", alternatives()},  // 18
    {"madd9", bits({0, 3, 7, 14}), "1,b3,5,9", "(add9):min", alternatives(Set{0, 3, 14}, Set{3, 7, 14}, Set{0, 7, 14})},  // 19
    {"madd2", bits({0, 2, 3, 7}), "1,2,b3,5", "(add2):min", alternatives()},  // 20
    {"m69", bits({0, 3, 7, 9, 14}), "1,b3,5,6,9", "69:min", alternatives()},  // 21
    {"m9", bits({0, 3, 7, 10, 14}), "1,b3,5,b7,9", "9:min", alternatives(Set{0, 3, 10, 14}, Set{0, 7, 10, 14}, Set{3, 7, 10, 14})},  // 22
    {"mmaj9", bits({0, 3, 7, 11, 14}), "1,b3,5,7,9", "maj9:min", alternatives()},  // 23
    {"m7add11", bits({0, 3, 7, 10, 17}), "1,b3,5,b7,11", "7(add11):min", alternatives()},  // 24
    {"m11", bits({0, 3, 7, 10, 14, 17}), "1,b3,5,b7,9,11", "11:min", alternatives(Set{0, 3, 10, 14, 17}, Set{0, 3, 7, 10, 17}, Set{0, 3, 10, 17})},  // 25
    {"m13", bits({0, 3, 7, 10, 14, 17, 21}), "1,b3,5,b7,9,11,13", "13:min", alternatives()},  // 26
    {"7", bits({0, 4, 7, 10}), "1,3,5,b7", "7:", alternatives()},  // 27
    {"9", bits({0, 4, 7, 10, 14}), "1,3,5,b7,9", "9:", alternatives(Set{0, 4, 10, 14}, Set{0, 7, 10, 14}, Set{0, 10, 14}, Set{4, 10, 14})},  // 28
    {"9sus4", bits({0, 5, 7, 10, 14}), "1,4,5,b7,9", "9:sus4", alternatives()},  // 29
    {"13", bits({0, 4, 7, 10, 14, 21}), "1,3,5,b7,9,13", "13:", alternatives()},  // 30
    {"7sus4", bits({0, 5, 7, 10}), "1,4,5,b7", "7:sus4", alternatives()},  // 31
    {"13sus4", bits({0, 5, 7, 10, 14, 21}), "1,4,5,b7,9,13", "13:sus4", alternatives()},  // 32
    {"7b5", bits({0, 4, 6, 10}), "1,3,b5,b7", "7(b5):", alternatives()},  // 33
    {"9b5", bits({0, 4, 6, 10, 14}), "1,3,b5,b7,9", "9(b5):", alternatives()},  // 34
    {"7#5", bits({0, 4, 8, 10}), "1,3,#5,b7", "7(#5):", alternatives(Set{0, 8, 10}, Set{4, 8, 10})},  // 35
    {"9#5", bits({0, 4, 8, 10, 14}), "1,3,#5,b7,9", "9(#5):", alternatives()},  // 36
    {"7b9", bits({0, 4, 7, 10, 13}), "1,3,5,b7,b9", "7(b9):", alternatives(Set{0, 4, 10, 13}, Set{0, 7, 10, 13}, Set{0, 10, 13}, Set{4, 7, 10, 13}, Set{0, 4, 7, 13}, Set{0, 4, 13}, Set{4, 10, 13})},  // 37
    {"7#9", bits({0, 4, 7, 10, 15}), "1,3,5,b7,#9", "7(#9):", alternatives(Set{0, 4, 10, 15}, Set{4, 7, 10, 15}, Set{4, 10, 15}, Set{0, 7, 10, 15})},  // 38
    {"7b9b5", bits({0, 4, 6, 10, 13}), "1,3,b5,b7,b9", "7(:|b9:b5::|):", alternatives()},  // 39
    {"7#9b5", bits({0, 4, 6, 10, 15}), "1,3,b5,b7,#9", "7(:|#9:b5::|):", alternatives()},  // 40
    {"7b9#5", bits({0, 4, 8, 10, 13}), "1,3,#5,b7b9", "7(:|b9:#5::|):", alternatives()},  // 41
    {"7#9#5", bits({0, 4, 8, 10, 15}), "1,3,#5,b7#9", "7(:|#9:#5::|):", alternatives()},  // 42
    {"7#11", bits({0, 4, 7, 10, 18}), "1,3,5,b7,#11", "7(#11):", alternatives()},  // 43
    {"9#11", bits({0, 4, 7, 10, 14, 18}), "1,3,5,b7,9,#11", "9(#11):", alternatives()},  // 44
    {"13#11", bits({0, 4, 7, 10, 14, 18, 21}), "1,3,5,b7,9,#11,13", "13(#11):", alternatives()},  // 45
    {"13b9", bits({0, 4, 7, 10, 13, 21}), "1,3,5,b7,b9,13", "13(b9):", alternatives()},  // 46
    {"13#9", bits({0, 4, 7, 10, 15, 21}), "1,3,5,b7,#9,13", "13(#9):", alternatives()},  // 47
    {"sus4", bits({0, 5, 7}), "1,4,5", ":sus4", alternatives()},  // 48
    {"sus2", bits({0, 2, 7}), "1,2,5", ":sus2", alternatives()},  // 49
    {"sus4b9", bits({0, 5, 7, 13}), "1,4,5,b9", "(b9):sus4", alternatives()},  // 50
    {"m7b5", bits({0, 3, 6, 10}), "1,b3,b5,b7", "7(b5):min", alternatives()},  // 51
    {"m7b5add11", bits({0, 3, 6, 10, 17}), "1,b3,b5,b7,11", "7(:min|add11:b5::|):", alternatives()},  // 52
    {"dim", bits({0, 3, 6}), "1,b3,b5", "o:", alternatives()},  // 53
    {"dim7", bits({0, 3, 6, 9}), "1,b3,b5,6", "o7:", alternatives()},  // 54
    {"5", bits({0, 7}), "1,5", "5:", alternatives()},  // 55
    {"maj13", bits({0, 4, 7, 11, 14, 21}), "1,3,5,7,9,13", "13:maj", alternatives()},  // 56
    {"m7add13", bits({0, 3, 7, 10, 21}), "1,b3,5,b7,13", "7(add13):min", alternatives()},  // 57
    {"m9maj7", bits({0, 3, 7, 11, 14}), "1,b3,5,7,9", "9(maj7):min", alternatives()},  // 58
    {"m9b5", bits({0, 3, 6, 10, 14}), "1,b3,b5,b7,9", "9(b5):min", alternatives()},  // 59
    {"m11b5", bits({0, 3, 6, 10, 14, 17}), "1,b3,b5,b7,9,11", "11(b5):min", alternatives()},  // 60
    {"dim7addmaj7", bits({0, 3, 6, 9, 11}), "1,b3,b5,6,7", "o7(addmaj7):", alternatives()},  // 61
    {"7sus", bits({0, 5, 7, 10}), "1,4,5,b7", "7:sus", alternatives()},  // 62
    {"9sus", bits({0, 5, 7, 10, 14}), "1,4,5,b7,9", "9:sus", alternatives()},  // 63
    {"13sus", bits({0, 5, 7, 10, 14, 21}), "1,4,5,b7,9,13", "13:sus", alternatives()},  // 64
    {"7#11b9", bits({0, 4, 7, 10, 13, 18}), "1,3,5,b7,b9,#11", "7(:|#11:b9::|):", alternatives()},  // 65
    {"7#11#9", bits({0, 4, 7, 10, 15, 18}), "1,3,5,b7,#9,#11", "7(:|#11:#9::|):", alternatives()},  // 66
    {"13b5", bits({0, 4, 6, 10, 14, 21}), "1,3,b5,b7,9,13", "13(b5):", alternatives()},  // 67
    {"7sus4b9", bits({0, 5, 7, 10, 13}), "1,4,5,b7,b9", "7(b9):sus4", alternatives()},  // 68
    {"sus7b9", bits({0, 5, 7, 10, 13}), "1,4,5,b7,b9", "7(b9):sus", alternatives()},  // 69
    {"13sus4b9", bits({0, 5, 7, 10, 13, 21}), "1,4,5,b7,b9,13", "13(b9):sus4", alternatives()},  // 70
    {"sus13b9", bits({0, 5, 7, 10, 13, 21}), "1,4,5,b7,b9,13", "13(b9):sus", alternatives()},  // 71
    {"11", bits({0, 4, 7, 10, 14, 17}), "1,3,5,b7,9,11", "11:", alternatives(Set{0, 4, 10, 14, 17}, Set{0, 4, 7, 10, 17}, Set{0, 4, 10, 17}, Set{0, 7, 10, 14, 17}, Set{0, 7, 10, 17})},  // 72
}};
// clang-format on

struct Spelling {
  std::string_view text;
  int pitchClass;
};

// Seven letters with five forms each, from double flat to double sharp. Spellings that cross the
// octave wrap round: "B#" is 0 and "Cb" is 11.
constexpr std::array<Spelling, 35> kSpellings = {{
    {"B#", 0},  {"C", 0},   {"Dbb", 0}, {"B##", 1}, {"C#", 1},   {"Db", 1},   {"C##", 2}, {"D", 2},   {"Ebb", 2},
    {"D#", 3},  {"Eb", 3},  {"Fbb", 3}, {"D##", 4}, {"E", 4},    {"Fb", 4},   {"E#", 5},  {"F", 5},   {"Gbb", 5},
    {"E##", 6}, {"F#", 6},  {"Gb", 6},  {"F##", 7}, {"G", 7},    {"Abb", 7},  {"G#", 8},  {"Ab", 8},  {"G##", 9},
    {"A", 9},   {"Bbb", 9}, {"A#", 10}, {"Bb", 10}, {"Cbb", 10}, {"A##", 11}, {"B", 11},  {"Cb", 11},
}};

// One spelling for each pitch class, in index order. Going through a number therefore loses the
// original spelling: "Db" becomes 1 and comes back as "C#".
constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                         "F#", "G",  "Ab", "A",  "Bb", "B"};

// The cast turns a negative type into a very large number, so one comparison rejects both ends of
// the range.
bool isType(int type) { return static_cast<unsigned>(type) < KOVChordKnowledge::kNumberOfTypes; }

// Raises a pitch-class set by a semitone, with B wrapping round to C: {0, 4, 7, 11} is 2193 and
// becomes {0, 1, 5, 8}, which is 291. The input must already fit in 12 bits, or the right shift
// would bring more than the wrapped bit down.
uint32_t rotateLeftInOctave(uint32_t mask) { return ((mask << 1) + (mask >> 11)) & 0xFFF; }

}  // namespace

KOVChordKnowledge& KOVChordKnowledge::sharedKnowledge() {
  // The object is not destroyed at exit, so references to it stay valid even in static
  // destructors.
  static KOVChordKnowledge* knowledge = new KOVChordKnowledge();  // lives until the process ends
  return *knowledge;
}

KOVChordKnowledge::KOVChordKnowledge() {
  // Row 0 must be complete before the loop below, which builds each key from the one before it.
  for (int type = 0; type < kNumberOfTypes; ++type) revSearchMonoOctDict_[type] = indexToMonoOctaveMask(type);
  for (int key = 1; key < kNumberOfKeys; ++key) {
    for (int type = 0; type < kNumberOfTypes; ++type) {
      // Rows are kNumberOfTypes long, so D minor (key 2, type 14) sits at 2 × 73 + 14 = 160 and
      // holds {2, 5, 9}, or 548.
      revSearchMonoOctDict_[key * kNumberOfTypes + type] =
          rotateLeftInOctave(revSearchMonoOctDict_[(key - 1) * kNumberOfTypes + type]);
    }
  }
}

// Different pairs can give the same set: "6" on C and "m7" on A are both {0, 4, 7, 9}, or 657. A
// search by mask has to expect several matches.
uint32_t KOVChordKnowledge::getMonoOctDictItemForKey(int key, int type) const {
  // 0 is free to mean out of range because each type has at least its root, so no real entry is
  // empty.
  if (static_cast<unsigned>(key) >= kNumberOfKeys || !isType(type)) return 0;
  return revSearchMonoOctDict_[key * kNumberOfTypes + type];
}

// Adds neighbouring fields in parallel, doubling their width at each step: single bits into pairs,
// then groups of 4, 8, 16 and 32. For 145, binary 1001 0001, the pairs count 1, 1, 0, 1, the fours
// 2 and 1, and the byte 3.
int KOVChordKnowledge::countNote32bit(uint32_t mask) {
  mask = (mask & 0x55555555u) + ((mask >> 1) & 0x55555555u);
  mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
  mask = (mask & 0x0F0F0F0Fu) + ((mask >> 4) & 0x0F0F0F0Fu);
  mask = (mask & 0x00FF00FFu) + ((mask >> 8) & 0x00FF00FFu);
  mask = (mask & 0x0000FFFFu) + (mask >> 16);
  return static_cast<int>(mask);
}

int KOVChordKnowledge::countNote64bit(uint64_t map) {
  // The first cast drops the upper half, which the shift then supplies to the second count.
  return countNote32bit(static_cast<uint32_t>(map)) + countNote32bit(static_cast<uint32_t>(map >> 32));
}

int KOVChordKnowledge::noteToIndex(std::string_view spelling) {
  for (const Spelling& s : kSpellings) {
    if (s.text == spelling) return s.pitchClass;
  }
  return -1;
}

int KOVChordKnowledge::nameToIndex(std::string_view name) {
  for (int type = 0; type < kNumberOfTypes; ++type) {
    if (kChordTypes[type].name == name) return type;
  }
  // An unknown name is indistinguishable from the major triad here; isTypeName tells them apart.
  return 0;
}

// Works by a round trip: an unknown text becomes type 0, whose name is "", and so differs from the
// text, while "" itself matches.
bool KOVChordKnowledge::isTypeName(std::string_view name) { return indexToName(nameToIndex(name)) == name; }

std::string_view KOVChordKnowledge::indexToNote(int pitchClass) {
  // The views returned here and by the text look-ups below point at string literals, so they stay
  // valid for the whole run.
  return static_cast<unsigned>(pitchClass) < kNoteNames.size() ? kNoteNames[pitchClass] : "[error_note]";
}

std::string_view KOVChordKnowledge::indexToName(int type) {
  return isType(type) ? kChordTypes[type].name : "[error_name]";
}

std::string_view KOVChordKnowledge::indexToFormatString(int type) {
  return isType(type) ? kChordTypes[type].format : "[error_format]";
}

std::string_view KOVChordKnowledge::indexToIntervals(int type) {
  return isType(type) ? kChordTypes[type].intervals : "[error_name]";
}

std::vector<int32_t> KOVChordKnowledge::indexToAlternitiveMap(int type) {
  if (!isType(type)) return {};
  const Alternatives& a = kChordTypes[type].alternatives;
  // Copies only the filled part; the unused zeros would otherwise look like chords without tones.
  return {a.maps.begin(), a.maps.begin() + a.count};
}

uint64_t KOVChordKnowledge::indexToChordMap(int type) { return isType(type) ? kChordTypes[type].map : 0; }

uint32_t KOVChordKnowledge::indexToMonoOctaveMask(int type) {
  const uint64_t map = indexToChordMap(type);
  // One shift by 12 is enough because tones stay below 24; a higher one would be cut off by the
  // mask. For "9", bit 14 lands on bit 2, giving {0, 2, 4, 7, 10}, or 1173. Folding also merges
  // types: "add9" and "add2" both become {0, 2, 4, 7}.
  return static_cast<uint32_t>((map | (map >> 12)) & 0xFFF);
}
