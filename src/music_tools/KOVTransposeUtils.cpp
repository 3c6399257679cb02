/*
 * Splits a chord string into a root and the untouched rest, moves the root on the circle of twelve
 * pitch classes and glues the rest back on. Chart lines go through the same step one character at
 * a time: character to chord name, name transposed, new name back to a character. Both chart
 * look-ups read the shared chord helper's data.
 */
#include "music_tools/KOVTransposeUtils.h"

#include <algorithm>

#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordHelper.h"
#include "music_tools/internal/KOVChordTables.h"
#include "music_tools/KOVNotationUtils.h"

namespace {

// The second addition and remainder are needed because % keeps the sign in C++: -1 gives 11, not
// -1.
int wrap12(int value) { return ((value % 12) + 12) % 12; }

struct Split {
  std::string_view rest;
  int root;  // -1 for no spelling
};

Split splitRoot(std::string_view chordString) {
  const size_t length = chordString.size() >= 2 && (chordString[1] == '#' || chordString[1] == 'b') ? 2 : 1;
  // "Bbm7" leaves "m7". The min covers the empty string, where substr(1) would throw.
  return {chordString.substr(std::min(length, chordString.size())), KOVChordHelper::noteBaseToIndex(chordString)};
}

// Length in bytes of the UTF-8 character that starts with `lead`.
size_t characterLength(unsigned char lead) {
  // Tested from the largest bound down, since a four-byte lead also passes the smaller ones. A
  // stray continuation byte counts as one, so a walk still moves on.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string KOVTransposeUtils::getNewStringFromString(std::string_view chordString, int semitones) {
  const Split split = splitRoot(chordString);
  if (split.root < 0) return std::string(chordString);
  // "Am7" moved by 3 goes from 9 to 12, wraps to 0 and becomes "Cm7"; in "C/E" the "/E" is part of
  // the rest and stays.
  return std::string(KOVChordHelper::indexToNote(wrap12(split.root + semitones))) + std::string(split.rest);
}

std::string KOVTransposeUtils::getMajorScaleNewStringFromString(std::string_view chordString, int semitones, int key) {
  const Split split = splitRoot(chordString);
  if (split.root < 0) return std::string(chordString);
  const int root = wrap12(split.root + semitones);
  // Key and root move by the same amount, so the chord keeps its place in the scale: key 5 moved
  // by 1 is key 6, spelt with flats.
  const int newKey = wrap12(key + semitones);
  // The keys on pitch classes 1 and 6 are written with flats. Chosen by the
  // new key, not by the interval: a move by 6 out of F# lands in C, not Gb.
  std::optional<std::string_view> keyName;
  if (newKey == 1) keyName = "Db";
  if (newKey == 6) keyName = "Gb";
  const std::optional<std::string> spelt =
      KOVNotationUtils::formatNotesAndKeyName(root, newKey, "1,2,3,4,5,6,7", true, keyName);
  // When the key gives no spelling for the root, the fixed twelve-name spelling is used.
  return spelt.value_or(std::string(KOVChordHelper::indexToNote(root))) + std::string(split.rest);
}

std::optional<std::string> KOVTransposeUtils::getChordFromGroup(std::string_view group, std::string_view character) {
  const plat::Value* chords = KOVChordHelper::sharedChordHelper().data().find("chords");
  if (chords == nullptr || !chords->isDictionary()) return std::nullopt;
  for (const auto& [name, entry] : chords->dictionaryValue()) {
    const plat::Value* c = entry.find("char");
    const plat::Value* g = entry.find("group");
    if (c != nullptr && g != nullptr && c->isString() && g->isString() && c->stringValue() == character &&
        g->stringValue() == group) {
      return name;
    }
  }
  return std::nullopt;
}

std::string& KOVTransposeUtils::generateNewString(std::string& codes, int semitones, std::string_view group) {
  const plat::Value& chart = KOVChordHelper::sharedChordHelper().data();
  for (size_t at = 0; at < codes.size();) {
    // Cut to what is left, so a character broken off at the end of the line is not read past it.
    const size_t length = std::min(characterLength(static_cast<unsigned char>(codes[at])), codes.size() - at);
    const std::optional<std::string> chord = getChordFromGroup(group, std::string_view(codes).substr(at, length));
    if (chord && *chord != "Blank") {
      // The group only serves to read the old character; the transposed chord is looked up by name
      // alone.
      const plat::Value* entry = KOVChordTableEntry(chart, getNewStringFromString(*chord, semitones));
      const plat::Value* code = entry != nullptr ? entry->find("char") : nullptr;
      if (code != nullptr && code->isString() && !code->stringValue().empty()) {
        codes.replace(at, length, code->stringValue());
        // The new character may differ in byte length, so the position moves by that length.
        // Moving by the old one could land inside the character or skip part of the next.
        at += code->stringValue().size();
        continue;
      }
    }
    at += length;
  }
  return codes;
}
