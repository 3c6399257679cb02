#pragma once
// Reading the bundle's chord tables: "chords" maps a chord string to an
// entry dictionary ("notes", "tab", "char", "group"); number lists hold
// note numbers or frets.

#include <string_view>
#include <vector>

#include "foundation/Value.h"

// The entry of `chordName` under "chords", or nullptr.
const plat::Value* KOVChordTableEntry(const plat::Value& table, std::string_view chordName);
// The numbers of a list as ints; anything but a list of numbers is empty.
std::vector<int> KOVIntList(const plat::Value& list);
