/*
 * Names notes from fixed tables, from a caller's notation text, or by their role in a scale. The
 * scale-based methods split the scale text and take the first component that fits the note in the
 * key. They then return either that component as an interval or the letter it stands for in a key
 * row, adjusted by its accidental. Naming does not depend on the loaded property list, which is
 * only kept for data().
 */
#include "music_tools/KOVNotationUtils.h"

#include <array>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"

namespace {

using Names = std::array<std::string_view, 12>;

// All four tables are indexed by pitch class, with C at 0, so they must keep the same order.
constexpr Names kAllNames = {"C", "C#(Db)", "D", "Eb(D#)", "E", "F", "F#(Gb)", "G", "Ab(G#)", "A", "Bb(A#)", "B"};
constexpr Names kDefaultNames = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
constexpr Names kSharpNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr Names kFlatNames = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

constexpr int kKeyRows = 17;
// Each row lists degrees 1 to 7 in order, so a degree's place is its column. Spellings keep one
// letter per degree, which is why the D# row has F## and not G.
constexpr std::array<std::array<std::string_view, 7>, kKeyRows> kKeyRowNames = {{
    {"C", "D", "E", "F", "G", "A", "B"},
    {"C#", "D#", "E#", "F#", "G#", "A#", "B#"},
    {"D", "E", "F#", "G", "A", "B", "C#"},
    {"Eb", "F", "G", "Ab", "Bb", "C", "D"},
    {"E", "F#", "G#", "A", "B", "C#", "D#"},
    {"F", "G", "A", "Bb", "C", "D", "E"},
    {"F#", "G#", "A#", "B", "C#", "D#", "E#"},
    {"G", "A", "B", "C", "D", "E", "F#"},
    {"Ab", "Bb", "C", "Db", "Eb", "F", "G"},
    {"A", "B", "C#", "D", "E", "F#", "G#"},
    {"Bb", "C", "D", "Eb", "F", "G", "A"},
    {"B", "C#", "D#", "E", "F#", "G#", "A#"},
    {"Db", "Eb", "F", "Gb", "Ab", "Bb", "C"},
    {"D#", "E#", "F##", "G#", "A#", "B#", "C##"},
    {"Gb", "Ab", "Bb", "Cb", "Db", "Eb", "F"},
    {"G#", "A#", "B#", "C#", "D#", "E#", "F##"},
    {"A#", "B#", "C##", "D#", "E#", "F##", "G##"},
}};

std::optional<std::string> nameIn(const Names& names, int note) {
  if (note < 0) {
    plat::systemLog("notation result returns error:note < 0");
    return std::nullopt;
  }
  // The octave is dropped: note 61 gives 61 % 12 = 1. Negative notes were refused above because
  // their remainder could be a negative index.
  return std::string(names[note % 12]);
}

// Yields at least one part: empty text gives one empty part, and adjacent separators give an empty
// part between them. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// How a component fits a note: its degree and the accidental it adds.
struct Fit {
  char degree;
  char accidental;  // 0, 'b' or '#'
};

// The component's degree and accidental when it is the note in the key.
std::optional<Fit> fit(std::string_view component, int note, int key) {
  if (component.empty()) return std::nullopt;
  // The length decides where the degree is read: "5" at the first character, "b3" at the second.
  // Longer components such as "#11" and "b13" are reduced to degrees 4 and 6.
  const char degree = component.size() == 1         ? component[0]
                      : component.size() == 2       ? component[1]
                      : component.substr(1) == "11" ? '4'
                                                    : '6';
  const int semitones = KOVNotationUtils::getNoteIdx(degree);
  // Truncating remainder: a negative sum never fits.
  if (component.size() == 1) {
    if ((semitones + key) % 12 == note) return Fit{degree, 0};
  } else if (component[0] == 'b') {
    if ((key - 1 + semitones) % 12 == note) return Fit{degree, 'b'};
  } else if (component[0] == '#') {
    if ((key + 1 + semitones) % 12 == note) return Fit{degree, '#'};
  }
  return std::nullopt;
}

}  // namespace

KOVNotationUtils::KOVNotationUtils() {
  const std::string path = plat::Bundle::mainBundle().pathForResource("NotationTable", "plist");
  // This text is logged when the lookup gives no path, since the reader that could replace it is
  // then not called.
  std::string reason = "no resource NotationTable.plist in the bundle";
  if (!path.empty()) data_ = plat::readPropertyList(path, &reason);
  if (data_.isNull()) plat::systemLogf("Failed to read NOTATION data stuct. Error: %s", reason.c_str());
}

KOVNotationUtils& KOVNotationUtils::sharedNotationUtils() {
  static KOVNotationUtils* utils = new KOVNotationUtils();  // lives until the process ends
  return *utils;
}

std::optional<std::string> KOVNotationUtils::formatAllNote(int note) { return nameIn(kAllNames, note); }
std::optional<std::string> KOVNotationUtils::formatDefaultNote(int note) { return nameIn(kDefaultNames, note); }
std::optional<std::string> KOVNotationUtils::formatSharpNote(int note) { return nameIn(kSharpNames, note); }
std::optional<std::string> KOVNotationUtils::formatFlatNote(int note) { return nameIn(kFlatNames, note); }

std::optional<std::string> KOVNotationUtils::formatNote(int note, const std::optional<std::string_view>& notation) {
  if (!notation || note < 0) {
    plat::systemLog("notation result returns error");
    return std::nullopt;
  }
  const std::vector<std::string_view> names = split(*notation, '/');
  // Extra names are harmless, because the remainder reaches only the first twelve.
  if (names.size() < 12) {
    plat::systemLog("notation result returns error");
    return std::nullopt;
  }
  return std::string(names[note % 12]);
}

std::optional<std::string> KOVNotationUtils::formatDefaultNote(int note, int key, bool useNote) {
  if (useNote) return formatDefaultNote(note);
  // The list covers all twelve pitch classes, so a note from 0 to 11 in such a key finds its
  // interval: note 10 in key 0 is "b7", and a note equal to the key is "R".
  return formatIntervals(note, key, "1,#1,2,b3,3,4,#4,5,b6,6,b7,7");
}

// The key decides which component fits, while the row decides only the spelling. For note 3, key
// 0, row 0 and "1,2,b3", the component "b3" fits, place 2 reads "E", and the flat makes it "Eb".
std::optional<std::string> KOVNotationUtils::formatScaleNote(int note, int key,
                                                             const std::optional<std::string_view>& scaleString,
                                                             int keyRow) {
  if (!scaleString || keyRow < 0 || keyRow >= kKeyRows) return formatDefaultNote(note);
  for (std::string_view component : split(*scaleString, ',')) {
    const std::optional<Fit> f = fit(component, note, key);
    if (!f) continue;
    const int place = getSimpleNoteIdx(f->degree);
    // A component can fit and still have no column: "8" counts as 0 semitones and so fits the
    // tonic, but its place is 7, one past the row.
    if (place >= 7) return formatDefaultNote(note);  // the degree has no place in a row
    std::string name(kKeyRowNames[keyRow][place]);
    if (f->accidental == 'b') {
      // A flat cancels a sharp already in the name: "b3" in the D row turns F# into F. Otherwise
      // it is appended, so "b5" in the Ab row turns Eb into Ebb.
      if (name.back() == '#') {
        name.pop_back();
      } else {
        name += 'b';
      }
    } else if (f->accidental == '#') {
      // The mirror case: "#4" in the F row turns Bb into B, not "Bb#".
      if (name.back() == 'b') {
        name.pop_back();
      } else {
        name += '#';
      }
    }
    return name;
  }
  return formatDefaultNote(note);
}

std::string KOVNotationUtils::formatIntervals(int note, int key, const std::optional<std::string_view>& scaleString) {
  if (!scaleString) return "1";
  for (std::string_view component : split(*scaleString, ',')) {
    // The order of the scale text settles ties: in key 0 both "#2" and "b3" fit note 3, and the
    // one listed first is returned.
    if (fit(component, note, key)) return component == "1" ? "R" : std::string(component);
  }
  return "1";
}

std::optional<std::string> KOVNotationUtils::formatNotesAndKeyName(int note, int key, std::string_view componentString,
                                                                   bool useNote,
                                                                   const std::optional<std::string_view>& keyName) {
  if (!useNote) return formatIntervals(note, key, componentString);
  // Rows 0 to 11 are ordered by pitch class, so the key is its own row number. It stays in use
  // when no name is given or none matches.
  int row = key;
  if (keyName) {
    for (int r = 0; r < kKeyRows; ++r) {
      if (kKeyRowNames[r][0] == *keyName) {
        row = r;
        break;
      }
    }
  }
  return formatScaleNote(note, key, componentString, row);
}

std::optional<std::string> KOVNotationUtils::formatNotesUseMajor(int note, int key, std::string_view componentString,
                                                                 bool useNote, bool useMajor) {
  std::optional<std::string_view> keyName;
  // By default key 1 reads the C# row and key 8 the Ab row. Naming the key switches to the other
  // spelling, so the third degree of key 1 in major reads F instead of E#.
  if (useMajor && key == 1) keyName = "Db";
  if (!useMajor && key == 8) keyName = "G#";
  return formatNotesAndKeyName(note, key, componentString, useNote, keyName);
}

int KOVNotationUtils::getNoteIdx(char degree) {
  switch (degree) {
    case '2':
      return 2;
    case '3':
      return 4;
    case '4':
      return 5;
    case '5':
      return 7;
    case '6':
      return 9;
    case '7':
      return 11;
    // '1' and unknown characters share this result, so a caller cannot tell an unknown degree from
    // the tonic.
    default:
      return 0;
  }
}

int KOVNotationUtils::getSimpleNoteIdx(char degree) {
  if (degree >= '1' && degree <= '8') return degree - '1';
  return degree == '9' ? 1 : 7;
}
