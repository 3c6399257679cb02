/*
 * Maps a note value and a symbol set or group position to a font character through small fixed
 * tables. Unlisted note values are treated as quarter notes, so lookups stay inside the rows.
 */
#include "music_tools/KOVNotationConverter.h"

#include <array>
#include <string_view>

namespace {

// Columns: note values 1, 2, 4, 8, 16, 32.
int column(int noteValue) {
  switch (noteValue) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 8:
      return 3;
    case 16:
      return 4;
    case 32:
      return 5;
    default:
      return 2;
  }
}

}  // namespace

// The type picks the row and the note value the column: value 8 with type '3' reads column 3 of
// the second row, giving '9'.
std::string KOVNotationConverter::getNoteString(int noteValue, char accType) {
  static constexpr std::array<std::string_view, 3> kRows = {"JKLMNO", "0789/;", "123456"};
  const std::string_view row = accType == '1' || accType == '2' ? kRows[0] : accType == '3' ? kRows[1] : kRows[2];
  return std::string(1, row[column(noteValue)]);
}

std::optional<std::string> KOVNotationConverter::getBindNoteString(int noteValue, int position) {
  static constexpr std::array<std::array<std::string_view, 3>, 3> kBound = {{
      {"\u03b1", "\u03b2", "\u03b3"},  // eighths
      {"\u03b4", "\u03b5", "\u03b6"},  // sixteenths
      {"\u03b7", "\u03b8", "\u03b9"},  // 32nds
  }};
  switch (noteValue) {
    case 1:
      return "1";
    case 2:
      return "2";
    case 8:
    case 16:
    case 32: {
      // Position matters for these three values only; the others ignore it. Value 16 at position 1
      // takes the second symbol of the second set.
      if (position < 0 || position > 2) return std::nullopt;
      const int set = noteValue == 8 ? 0 : noteValue == 16 ? 1 : 2;
      return std::string(kBound[set][position]);
    }
    default:
      // The unbound values 1, 2 and 4 give the same characters as the last row of getNoteString.
      return "3";
  }
}
