#pragma once
// Key signatures 0 to 11 (C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B major)
// named with their relative minors. Outside 0 to 11: none.

#include <optional>
#include <string>

class KOVKeySignatureUtils {
 public:
  static std::optional<std::string> formatKeySignature(int index);       // "Eb Major / C Minor"
  static std::optional<std::string> formatKeySignatureShort(int index);  // "Eb / Cm"
};
