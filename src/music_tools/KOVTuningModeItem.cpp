/*
 * Parses a tuning written as name/notes, with the note names separated by spaces, and turns the
 * names into note numbers. The constructors fill the two text parts and then run initData, which
 * caches names and numbers in the order of the current left-hand setting. The right-hand functions
 * read the text in its written order, and the others reverse that result when the setting is on.
 */
#include "music_tools/KOVTuningModeItem.h"

#include <algorithm>

#include "music_tools/KOVChordDefaultArgs.h"

namespace {

// Semitones above C plus one, so C is 1 and B is 12; noteNumber's base is one lower to make up for
// it. Other characters, lower-case letters included, give 0.
int letterOffset(char letter) {
  switch (letter) {
    case 'A':
      return 10;
    case 'B':
      return 12;
    case 'C':
      return 1;
    case 'D':
      return 3;
    case 'E':
      return 5;
    case 'F':
      return 6;
    case 'G':
      return 8;
    default:
      return 0;
  }
}

bool leftHanded() { return KOVChordDefaultArgs::sharedArgs().useLeftHand(); }

template <class T>
std::vector<T> reversed(std::vector<T> list) {
  std::reverse(list.begin(), list.end());
  return list;
}

}  // namespace

KOVTuningModeItem::KOVTuningModeItem(std::string_view description) {
  // The last slash divides, so a name may contain slashes itself. Without one, the whole text is
  // the notes and the name stays empty.
  const size_t slash = description.rfind('/');
  if (slash == std::string_view::npos) {
    desc_ = std::string(description);
  } else {
    name_ = std::string(description.substr(0, slash));
    desc_ = std::string(description.substr(slash + 1));
  }
  initData();
}

KOVTuningModeItem KOVTuningModeItem::initWithPlist(const plat::Value& plist) {
  return KOVTuningModeItem(plist["name"].stringValue(), plist["desc"].stringValue());
}

KOVTuningModeItem::KOVTuningModeItem(std::string name, std::string desc)
    : name_(std::move(name)), desc_(std::move(desc)) {
  initData();
}

void KOVTuningModeItem::initData() {
  // The left-hand setting is read now, so the cached lists do not follow a later change of it. The
  // text parts must already be set.
  noteNameArr_ = getNoteNameArr();
  noteIdxArr_ = getNoteIdx();
}

std::vector<int> KOVTuningModeItem::getNoteIdxByTuningMode(std::string_view description) {
  return KOVTuningModeItem(description).noteIdxArr();
}

std::vector<int> KOVTuningModeItem::getNoteIdxByTuningModeOriginal(std::string_view description) {
  // Keeps the written string order whatever the left-hand setting; getNoteIdxByTuningMode follows
  // the setting.
  return KOVTuningModeItem(description).getNoteIdxOriginal();
}

std::vector<std::string> KOVTuningModeItem::getNoteNameArrRightHand() const {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < desc_.size()) {
    // After the last name find returns npos, which the min turns into the end of the text; start
    // then passes the end and the loop stops.
    const size_t space = std::min(desc_.find(' ', start), desc_.size());
    // Spaces at either end, or runs of them, would give empty names, which
    // have no octave to read.
    if (space > start) names.push_back(desc_.substr(start, space - start));
    start = space + 1;
  }
  return names;
}

std::vector<std::string> KOVTuningModeItem::getNoteNameArr() const {
  return leftHanded() ? reversed(getNoteNameArrRightHand()) : getNoteNameArrRightHand();
}

int KOVTuningModeItem::noteNumber(std::string_view noteName) {
  if (noteName.empty()) return 0;
  const char last = noteName.back();
  const int octave = last >= '0' && last <= '9' ? last - '0' : 0;
  // "E2" gives 11 + 24 + 5 = 40 and "C4" gives 60. A third character, as in "F#3", adds one
  // semitone: 12 + 36 + 6 = 54. The octave is a single digit, and a name that ends in none counts
  // as octave 0.
  return (noteName.size() <= 2 ? 11 : 12) + 12 * octave + letterOffset(noteName.front());
}

std::vector<int> KOVTuningModeItem::getNoteIdxOriginal() const {
  std::vector<int> numbers;
  for (const std::string& name : getNoteNameArrRightHand()) numbers.push_back(noteNumber(name));
  return numbers;
}

std::vector<int> KOVTuningModeItem::getNoteIdx() const {
  return leftHanded() ? reversed(getNoteIdxOriginal()) : getNoteIdxOriginal();
}

std::string KOVTuningModeItem::description() const {
  // The slash is written even for an empty name, so the parsing constructor reads back the same
  // two parts as long as the notes contain no slash.
  std::string text = name_;
  text += '/';
  text += desc_;
  return text;
}
