/*
 * Checks the tables behind chord names: note spellings, type names, interval texts, tone maps and
 * reduced sets. In a map, bit n stands for the tone n semitones above the root. These lookups are
 * static; the dictionary comes from the shared object and folds the maps into twelve bits counted
 * from C.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "music_tools/KOVChordKnowledge.h"

namespace {

using K = KOVChordKnowledge;

// Accidentals move the letter and wrap at the octave: "Cbb" is 0 - 2, so 10, and "A##" is 9 + 2,
// so 11. A third sharp is refused with -1, like unknown text.
TEST(KOVChordKnowledgeTest, SpellingsAreExactAndCaseSensitive) {
  const struct {
    const char* text;
    int pitchClass;
  } cases[] = {
      {"C", 0},   {"B#", 0}, {"Dbb", 0}, {"Cb", 11},   {"A##", 11}, {"Ab", 8},  {"G#", 8},  {"Gb", 6},
      {"F##", 7}, {"c", -1}, {"H", -1},  {"C###", -1}, {"", -1},    {"C ", -1}, {"Abb", 7}, {"Cbb", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(K::noteToIndex(c.text), c.pitchClass) << c.text;
  // Index to text and back must return the same index. The other way need not hold: "G#" gives 8,
  // which is written "Ab".
  for (int pc = 0; pc < 12; ++pc) EXPECT_EQ(K::noteToIndex(K::indexToNote(pc)), pc);
  EXPECT_EQ(K::indexToNote(8), "Ab");
  EXPECT_EQ(K::indexToNote(12), "[error_note]");
  EXPECT_EQ(K::indexToNote(-1), "[error_note]");
}

TEST(KOVChordKnowledgeTest, NamesLookUpExactlyAndFallBackToTheMajorTriad) {
  EXPECT_EQ(K::nameToIndex("maj7"), 3);
  EXPECT_EQ(K::nameToIndex("11"), 72);
  EXPECT_EQ(K::nameToIndex("sus13b9"), 71);
  // Index 0 is both the answer for "" and the fallback for an unknown name, so isTypeName is
  // needed to tell the two apart.
  EXPECT_EQ(K::nameToIndex("M7"), 0);
  EXPECT_EQ(K::nameToIndex(""), 0);
  EXPECT_TRUE(K::isTypeName(""));
  EXPECT_TRUE(K::isTypeName("m7b5add11"));
  EXPECT_FALSE(K::isTypeName("M7"));
  for (int type = 0; type < K::kNumberOfTypes; ++type) EXPECT_EQ(K::nameToIndex(K::indexToName(type)), type);
}

TEST(KOVChordKnowledgeTest, TextsAreKeptAsStoredAndOutOfRangeGivesErrorTexts) {
  EXPECT_EQ(K::indexToFormatString(17), "7(#5):mim");
  EXPECT_EQ(K::indexToIntervals(41), "1,3,#5,b7b9");
  EXPECT_EQ(K::indexToFormatString(52), "7(:min|add11:b5::|):");
  EXPECT_EQ(K::indexToFormatString(0), "");
  for (int bad : {-1, 73}) {
    EXPECT_EQ(K::indexToName(bad), "[error_name]");
    EXPECT_EQ(K::indexToIntervals(bad), "[error_name]");
    EXPECT_EQ(K::indexToFormatString(bad), "[error_format]");
    EXPECT_TRUE(K::indexToAlternitiveMap(bad).empty());
    EXPECT_EQ(K::indexToChordMap(bad), 0u);
  }
}

TEST(KOVChordKnowledgeTest, IntervalMapsAgreeWithTheirIntervalTexts) {
  // The tone count of every map matches its intervals text (the two texts
  // that lost a comma hold two tones in their last entry).
  for (int type = 0; type < K::kNumberOfTypes; ++type) {
    const std::string intervals(K::indexToIntervals(type));
    int tones = 1 + static_cast<int>(std::count(intervals.begin(), intervals.end(), ','));
    // Type 41 reads "1,3,#5,b7b9": three commas give 4, while its map holds 5 tones.
    if (type == 41 || type == 42) ++tones;
    const uint64_t map = K::indexToChordMap(type);
    EXPECT_EQ(K::countNote64bit(map), tones) << K::indexToName(type);
    EXPECT_TRUE(map & 1) << "root missing in " << K::indexToName(type);
    EXPECT_EQ(map >> 22, 0u) << K::indexToName(type);
  }
  EXPECT_EQ(K::indexToChordMap(55), 0x81u);      // "5": root and fifth
  EXPECT_EQ(K::indexToChordMap(13), 0x244891u);  // "maj13#11": 0 4 7 11 14 18 21
}

// The order counts because the vectors are compared element by element. For type 7 the sets are {0
// 4 9 14}, {4 7 9 14} and {4 9 14}.
TEST(KOVChordKnowledgeTest, ReducedSetsComeInTableOrder) {
  EXPECT_TRUE(K::indexToAlternitiveMap(0).empty());
  EXPECT_TRUE(K::indexToAlternitiveMap(13).empty());
  EXPECT_TRUE(K::indexToAlternitiveMap(14).empty());
  EXPECT_EQ(K::indexToAlternitiveMap(72).size(), 5u);
  EXPECT_EQ(K::indexToAlternitiveMap(37).size(), 7u);
  // Type 7 ("69") leaves out the root in its last set {4 9 14}.
  EXPECT_EQ(K::indexToAlternitiveMap(7), (std::vector<int32_t>{0x4211, 0x4290, 0x4210}));
}

TEST(KOVChordKnowledgeTest, CountsEveryBit) {
  EXPECT_EQ(K::countNote32bit(0xFFFFFFFFu), 32);
  EXPECT_EQ(K::countNote32bit(0), 0);
  EXPECT_EQ(K::countNote32bit(0x80000001u), 2);
  EXPECT_EQ(K::countNote64bit(~uint64_t{0}), 64);
  EXPECT_EQ(K::countNote64bit(uint64_t{1} << 63 | 1), 2);
}

TEST(KOVChordKnowledgeTest, DictionaryRowsAreRowZeroRotated) {
  const KOVChordKnowledge& knowledge = KOVChordKnowledge::sharedKnowledge();
  EXPECT_EQ(&knowledge, &KOVChordKnowledge::sharedKnowledge());
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(0, 55), 0x81u);
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(7, 0), (1u << 2) | (1u << 7) | (1u << 11));  // G B D
  // Tones above the octave fold in: "9" on C holds D.
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(0, 28), 0x495u);
  for (int key = 0; key < 12; ++key) {
    for (int type = 0; type < K::kNumberOfTypes; ++type) {
      const uint32_t row0 = knowledge.getMonoOctDictItemForKey(0, type);
      // G major: row 0 is 0x091; up 7 gives 0x4880, down 5 gives 0x004, and the mask leaves 0x884,
      // which is D, G and B. At key 0 this also proves that row 0 stays within twelve bits.
      const uint32_t rotated = ((row0 << key) | (row0 >> (12 - key))) & 0xFFF;
      ASSERT_EQ(knowledge.getMonoOctDictItemForKey(key, type), rotated) << "key " << key << " type " << type;
    }
  }
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(12, 0), 0u);
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(0, 73), 0u);
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(-1, 0), 0u);
  EXPECT_EQ(knowledge.getMonoOctDictItemForKey(0, -1), 0u);
}

}  // namespace
