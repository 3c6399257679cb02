#pragma once
// The one-character codes that select note-value symbols (whole to 32nd
// notes) in the music symbol font, as UTF-8 strings.

#include <optional>
#include <string>

class KOVNotationConverter {
 public:
  // Note value 1, 2, 4, 8, 16 or 32 (any other takes the column of 4); type
  // '1' or '2', '3', or any other character picks the symbol set.
  static std::string getNoteString(int noteValue, char accType);
  // A note bound into a group of three: eighths, sixteenths and 32nds have a
  // symbol per position 0 to 2; none for another position.
  static std::optional<std::string> getBindNoteString(int noteValue, int position);
};
