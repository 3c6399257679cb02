/*
 * Turns a root, a bass and a chord type into a list of note numbers, and turns that list through
 * its inversions. Both constructors settle the type and its interval map, then call
 * generateNotes(), which builds the root-position list and rotates it until the bass is lowest.
 * Rotation goes through inverseByIncrement() and rotate(), which count their steps in
 * inverseNumber_. setMap() generates the notes anew, while the other setters change just their own
 * field and leave the notes alone.
 */
#include "music_tools/KOVChordClass.h"

#include <cinttypes>
#include <cstdio>

#include "music_tools/KOVChordKnowledge.h"

namespace {

constexpr int kRootPositionBase = 60;
// Map bits above this one are ignored; bit i stands for the note i semitones above the root.
constexpr int kHighestIntervalBit = 21;

// Modulo brought into 0..count-1 for any sign of value.
int wrap(int value, int count) { return ((value % count) + count) % count; }

}  // namespace

KOVChordClass::ChordStringParts KOVChordClass::splitChordString(std::string_view chordString) {
  ChordStringParts parts;
  // Too short to hold an accidental, so all of it is the root. This also guards the look at the
  // second character below.
  if (chordString.size() < 2) {
    parts.root = chordString;
    return parts;
  }
  // "Bbmaj7#11/D" has 'b' second, so the root is "Bb" and the rest "maj7#11/D"; its only slash, at
  // 7, parts "maj7#11" from "D".
  const size_t rootLength = (chordString[1] == '#' || chordString[1] == 'b') ? 2 : 1;
  parts.root = chordString.substr(0, rootLength);
  const std::string_view rest = chordString.substr(rootLength);
  // Exactly one slash makes a type and a bass; none or several leave the whole
  // rest as the type name.
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos && rest.find('/', slash + 1) == std::string_view::npos) {
    parts.typeName = rest.substr(0, slash);
    parts.bass = rest.substr(slash + 1);
    parts.hasBass = true;
  } else {
    parts.typeName = rest;
  }
  return parts;
}

KOVChordClass::KOVChordClass(std::string_view chordString) {
  const ChordStringParts parts = splitChordString(chordString);
  root_ = KOVChordKnowledge::noteToIndex(parts.root);
  type_ = KOVChordKnowledge::nameToIndex(parts.typeName);
  bass_ = parts.hasBass ? KOVChordKnowledge::noteToIndex(parts.bass) : root_;
  map_ = KOVChordKnowledge::indexToChordMap(type_);
  generateNotes();
}

// The cast turns a negative type into a huge number, so one comparison catches both ends of the
// range. map_ is read from the corrected type_, which works because type_ is declared before it.
KOVChordClass::KOVChordClass(int root, int bass, int type)
    : root_(root),
      bass_(bass),
      type_(static_cast<unsigned>(type) < KOVChordKnowledge::kNumberOfTypes ? type : 0),
      map_(KOVChordKnowledge::indexToChordMap(type_)) {
  generateNotes();
}

void KOVChordClass::setMap(uint64_t map) {
  map_ = map;
  generateNotes();
}

uint64_t KOVChordClass::nameToChordMap(std::string_view name) {
  return KOVChordKnowledge::indexToChordMap(KOVChordKnowledge::nameToIndex(name));
}

void KOVChordClass::generateNotes() {
  // Leaves the notes, the inversion and the bass flag untouched.
  if (map_ == 0) return;
  bassInChord_ = false;
  std::vector<int> notes;
  size_t bassPosition = 0;
  for (int i = 0; i <= kHighestIntervalBit; ++i) {
    if (!(map_ & (uint64_t{1} << i))) continue;
    const int n = kRootPositionBase + i;
    // Truncating remainder: a root or bass of -1 takes part as it is.
    if (!bassInChord_ && (n + root_ - bass_) % 12 == 0) {
      bassInChord_ = true;
      bassPosition = notes.size();
    }
    notes.push_back(root_ + n);
  }
  displayedNotes_ = std::move(notes);
  inverseNumber_ = 0;
  // C/E as an example: bits 0, 4 and 7 give 60, 64, 67, and the bass 4 meets 64 at position 1. One
  // rotation makes 64, 67, 72.
  if (bassInChord_) {
    if (bassPosition >= 1) inverseByIncrement(static_cast<int>(bassPosition), true);
    return;
  }
  if (displayedNotes_.empty()) return;
  const int bassNote = bass_ + kRootPositionBase;
  // Finds the place that keeps the list ascending. C with bass D inserts 62 at position 1, giving
  // 60, 62, 64, 67, and one rotation makes 62, 64, 67, 72.
  auto at = displayedNotes_.begin();
  while (at != displayedNotes_.end() && *at <= bassNote) ++at;
  const int position = static_cast<int>(at - displayedNotes_.begin());
  displayedNotes_.insert(at, bassNote);
  // The foreign bass rotates with the chord tones this once, so that it
  // ends up lowest.
  bassInChord_ = true;
  inverseByIncrement(position, true);
  // Later inversions then hold this bass at the bottom and turn only the notes above it.
  bassInChord_ = false;
}

// Each upward step lifts the lowest note by octaves until it is above the highest; each downward
// step does the reverse. From 60, 64, 67, one step down puts 67 at 55, giving 55, 60, 64, and an
// inversion number of 0 wraps to 2.
void KOVChordClass::rotate(std::vector<int>& notes, int steps) {
  if (notes.empty() || steps == 0) return;
  for (int i = 0; i < steps; ++i) {
    const int last = notes.back();
    int moved = notes.front() % 12 + 12 * (last / 12);
    if (moved <= last) moved += 12;
    notes.erase(notes.begin());
    notes.push_back(moved);
  }
  for (int i = 0; i < -steps; ++i) {
    const int first = notes.front();
    int moved = notes.back() % 12 + 12 * (first / 12);
    if (moved >= first) moved -= 12;
    notes.pop_back();
    notes.insert(notes.begin(), moved);
  }
  inverseNumber_ = wrap(inverseNumber_ + steps, static_cast<int>(notes.size()));
}

void KOVChordClass::inverseByIncrement(int steps, bool moveToStandardOctave) {
  if (bassInChord_) {
    rotate(displayedNotes_, steps);
  } else if (displayedNotes_.size() >= 2) {
    const int bassNote = displayedNotes_.front();
    std::vector<int> rest(displayedNotes_.begin() + 1, displayedNotes_.end());
    rotate(rest, steps);
    // Brings the bass to the octave of the new lowest chord note, then below it if needed: over 72
    // a bass of 62 becomes 74, which is too high, and goes back to 62.
    int moved = bassNote + 12 * (rest.front() / 12 - bassNote / 12);
    if (moved > rest.front()) moved -= 12;
    rest.insert(rest.begin(), moved);
    displayedNotes_ = std::move(rest);
  }
  if (moveToStandardOctave && !displayedNotes_.empty()) {
    const int lowest = displayedNotes_.front();
    // A lowest note of 55 moves up 5 - 4 = 1 octave to 67; 76 moves down one to 64.
    if (lowest < 60 || lowest > 71) moveByNumberOfOctaves(5 - lowest / 12);
  }
}

void KOVChordClass::moveByNumberOfOctaves(int octaves) {
  for (int& note : displayedNotes_) note += 12 * octaves;
}

std::string KOVChordClass::description() const {
  std::string text = "KOVChordClass: ";
  char field[64];
  for (int note : displayedNotes_) {
    std::snprintf(field, sizeof field, "%2d ", note);
    text += field;
  }
  std::snprintf(field, sizeof field, "root=%2d bass=%2d type=%2d inverseNumber=%1d ", root_, bass_, type_,
                inverseNumber_);
  text += field;
  text += bassInChord_ ? "bassInChord:YES " : "bassInChord:NO ";
  std::snprintf(field, sizeof field, "map=0x%06" PRIx64 " ", map_);
  text += field;
  return text;
}

std::string KOVChordClass::chordName() const {
  std::string name(KOVChordKnowledge::indexToNote(bass_));
  name += KOVChordKnowledge::indexToName(type_);
  return name;
}

// Compares the notes and the state they came from; intervalNotes_ takes no part.
bool KOVChordClass::fullyEqualToKOVChord(const KOVChordClass& other) const {
  return root_ == other.root_ && map_ == other.map_ && bass_ == other.bass_ && type_ == other.type_ &&
         inverseNumber_ == other.inverseNumber_ && bassInChord_ == other.bassInChord_ &&
         displayedNotes_ == other.displayedNotes_;
}
