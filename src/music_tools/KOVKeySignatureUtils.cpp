/*
 * Formats a key index as a major key with its relative minor, in a long and a short form. Both
 * forms check the index before reading two parallel name tables.
 */
#include "music_tools/KOVKeySignatureUtils.h"

#include <array>
#include <string_view>

namespace {

// The tables must stay aligned: each minor tonic lies three semitones below the major at the same
// index, as index 3 pairs Eb with C.
constexpr std::array<std::string_view, 12> kMajor = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
constexpr std::array<std::string_view, 12> kMinor = {"A", "Bb", "B", "C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#"};

bool isKey(int index) { return index >= 0 && index < 12; }

}  // namespace

std::optional<std::string> KOVKeySignatureUtils::formatKeySignature(int index) {
  if (!isKey(index)) return std::nullopt;
  return std::string(kMajor[index]) + " Major / " + std::string(kMinor[index]) + " Minor";
}

std::optional<std::string> KOVKeySignatureUtils::formatKeySignatureShort(int index) {
  if (!isKey(index)) return std::nullopt;
  return std::string(kMajor[index]) + " / " + std::string(kMinor[index]) + "m";
}
