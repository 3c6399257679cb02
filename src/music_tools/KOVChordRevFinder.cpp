/*
 * Reduces notes to 12-bit pitch-class masks and compares them with the mask the chord knowledge
 * holds for each root and type. The searches share one double pass and differ only in two small
 * predicates: `matches` compares masks, `keeps` then settles which pass may report a chord. The
 * combined query at the end runs the exact search first and widens it by one tone where needed.
 */
#include "music_tools/KOVChordRevFinder.h"

#include <algorithm>

#include "music_tools/KOVChordKnowledge.h"

namespace {

// The second modulo lifts negative remainders into 0 to 11: -1 gives 11.
int pitchClassOf(int note) { return ((note % 12) + 12) % 12; }

// The bass's pitch class and the note sets with and without it.
struct Input {
  int bass;
  uint32_t all;
  uint32_t withoutBass;
};

// Needs at least one note, since the minimum is dereferenced. Notes 52, 55 and 60 give bass 4,
// `all` 0x91 (bits 0, 4, 7) and `withoutBass` 0x81. Works on a copy because removePitch() edits
// its list in place.
Input inputOf(const std::vector<int>& notes) {
  const int bass = pitchClassOf(*std::min_element(notes.begin(), notes.end()));
  std::vector<int> rest = notes;
  KOVChordRevFinder::removePitch(bass, rest);
  return {bass, KOVChordRevFinder::getMonoOctMapForNotes(notes), KOVChordRevFinder::getMonoOctMapForNotes(rest)};
}

// Two passes over every root and type; `keep(pass, set, chord)` decides.
template <typename Keep>
std::vector<KOVChordClass> twoPasses(const std::vector<int>& notes, Keep keep) {
  std::vector<KOVChordClass> found;
  if (notes.empty()) return found;
  const Input input = inputOf(notes);
  const KOVChordKnowledge& knowledge = KOVChordKnowledge::sharedKnowledge();
  for (int pass = 1; pass <= 2; ++pass) {
    // The second set is empty when all the notes share one pitch class.
    const uint32_t notesSet = pass == 1 ? input.all : input.withoutBass;
    for (int root = 0; root < KOVChordKnowledge::kNumberOfKeys; ++root) {
      for (int type = 0; type < KOVChordKnowledge::kNumberOfTypes; ++type) {
        const uint32_t chordSet = knowledge.getMonoOctDictItemForKey(root, type);
        if (!keep.matches(pass, chordSet, notesSet)) continue;
        KOVChordClass chord(root, input.bass, type);
        if (keep.keeps(pass, chord)) found.push_back(std::move(chord));
      }
    }
  }
  return found;
}

}  // namespace

KOVChordRevFinder& KOVChordRevFinder::sharedFinder() {
  static KOVChordRevFinder* finder = new KOVChordRevFinder();  // lives until the process ends
  return *finder;
}

uint32_t KOVChordRevFinder::getMonoOctMapForNotes(const std::vector<int>& notes) {
  uint32_t set = 0;
  for (int note : notes) set |= 1u << pitchClassOf(note);
  return set;
}

std::vector<int>& KOVChordRevFinder::removePitch(int pitch, std::vector<int>& notes) {
  const int pitchClass = pitchClassOf(pitch);
  std::erase_if(notes, [&](int note) { return pitchClassOf(note) == pitchClass; });
  return notes;
}

// With a = 0x91 and b = 0x491 the answer is 1; swapped it is -1, as bit 10 is missing. Equal sets
// give 0.
int KOVChordRevFinder::chordAIncludedInChordB(uint32_t a, uint32_t b) {
  if (a & ~b) return -1;
  return KOVChordKnowledge::countNote32bit(b & ~a);
}

// No root and type can come up twice: the first pass's set holds the bass's pitch class and the
// second's does not.
std::vector<KOVChordClass> KOVChordRevFinder::fullMatchReverseChordSearchForNotes(const std::vector<int>& notes) {
  struct {
    bool matches(int, uint32_t chordSet, uint32_t notesSet) const { return chordSet == notesSet; }
    bool keeps(int, const KOVChordClass&) const { return true; }
  } exact;
  return twoPasses(notes, exact);
}

std::vector<KOVChordClass> KOVChordRevFinder::nonMatchReverseChordSearchForNotesIgnoringInputNotes(
    const std::vector<int>& notes, int n) {
  struct {
    int n;
    bool matches(int, uint32_t chordSet, uint32_t notesSet) const {
      return chordAIncludedInChordB(chordSet, notesSet) == n;
    }
    // A chord without the bass is left to the second pass, so the bass is not counted among the n
    // notes ignored. For C, E, G over a D bass, the chord C-E-G is found with n = 0, not n = 1.
    bool keeps(int pass, const KOVChordClass& chord) const { return pass == 2 || chord.bassInChord(); }
  } ignoring{n};
  return twoPasses(notes, ignoring);
}

std::vector<KOVChordClass> KOVChordRevFinder::nonMatchReverseChordSearchForNotesAddingInputNotes(
    const std::vector<int>& notes, int n) {
  struct {
    int n;
    bool matches(int, uint32_t chordSet, uint32_t notesSet) const {
      return chordAIncludedInChordB(notesSet, chordSet) == n;
    }
    // A chord that holds the bass belongs to the first pass. Without this test, notes C, E, G
    // would find a chord of those and one more tone at n = 1 and again at n = 2, where the removed
    // bass counts as added.
    bool keeps(int pass, const KOVChordClass& chord) const { return pass == 1 || !chord.bassInChord(); }
  } adding{n};
  return twoPasses(notes, adding);
}

std::vector<KOVChordClass> KOVChordRevFinder::getNewRevSearchResultForNotes(const std::vector<int>& notes) {
  if (notes.size() < 2) return {};
  std::vector<KOVChordClass> found = fullMatchReverseChordSearchForNotes(notes);
  // Sizes count list entries, not pitch classes: 48 and 60 are two notes.
  if (notes.size() == 2 || found.empty()) {
    std::vector<KOVChordClass> larger = nonMatchReverseChordSearchForNotesAddingInputNotes(notes, 1);
    found.insert(found.end(), std::make_move_iterator(larger.begin()), std::make_move_iterator(larger.end()));
  }
  return found;
}
