#pragma once
// One string tuning (a tuning mode), made from a text such as
// "Standard/E2 A2 D3 G3 B3 E4": a name, the last "/", and the string notes
// separated by spaces, the lowest string first. A text without "/" is notes
// with an empty name. The note names and numbers (60 = middle C) are worked
// out once, when the item is made, in the string order the shared chord
// defaults' left-hand setting gives at that moment.
//
// A note's number: octave o from its last character (0 when no digit), the
// letter's offset A 10, B 12, C 1, D 3, E 5, F 6, G 8 (else 0); 11 + 12 o +
// offset for a name of one or two characters, 12 + 12 o + offset for a
// longer one, whose middle character counts as a sharp whatever it is.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class KOVTuningModeItem {
 public:
  // Splits at the last "/".
  explicit KOVTuningModeItem(std::string_view description);
  // A dictionary with "name" and "desc".
  static KOVTuningModeItem initWithPlist(const plat::Value& plist);
  KOVTuningModeItem(std::string name, std::string desc);

  // The note numbers of the tuning, in the left-hand setting's order.
  static std::vector<int> getNoteIdxByTuningMode(std::string_view description);
  // The note numbers of the tuning, right-handed.
  static std::vector<int> getNoteIdxByTuningModeOriginal(std::string_view description);

  const std::string& name() const { return name_; }
  // The notes part.
  const std::string& desc() const { return desc_; }
  const std::vector<std::string>& noteNameArr() const { return noteNameArr_; }
  const std::vector<int>& noteIdxArr() const { return noteIdxArr_; }

  // The note names, right-handed: the notes part split at runs of spaces,
  // leaving out empty names (spaces at either end).
  std::vector<std::string> getNoteNameArrRightHand() const;
  // The same, reversed while the left-hand setting is on.
  std::vector<std::string> getNoteNameArr() const;
  std::vector<int> getNoteIdxOriginal() const;
  std::vector<int> getNoteIdx() const;
  // "name/notes".
  std::string description() const;

  // The number of one note name (above); 0 for an empty one.
  static int noteNumber(std::string_view noteName);

 private:
  void initData();

  std::string name_;
  std::string desc_;
  std::vector<std::string> noteNameArr_;
  std::vector<int> noteIdxArr_;
};
