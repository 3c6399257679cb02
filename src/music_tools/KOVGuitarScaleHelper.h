#pragma once
// The guitar's scales: the bundle table "Scales" (key "scales": a list of
// scales, each a "name" and a "scale" string such as "1,2,b3,4,5,b6,b7"),
// the semitones of a scale string, and the neck's fixed layout (a value per
// fret, the frets that carry position markers).

#include <string_view>
#include <vector>

#include "foundation/Value.h"

class KOVGuitarScaleHelper {
 public:
  // Made once, loading the table; lives until the process ends.
  static KOVGuitarScaleHelper& sharedGuitarScaleHelper();

  // Reads "Scales" again; null when the table cannot be read.
  void loadTuningMode();

  // One number per component of a scale string (components split at ","):
  // a degree character ("1" to "7") gives its semitones, "b" or "#" and a
  // degree one less or more (only two characters are read, so "#11" is
  // "#1"). Other components of two characters or more, and empty ones, are
  // skipped. Values are not folded into 0 to 11 ("b1" is −1).
  static std::vector<int> getScaleArray(std::string_view scale);
  // The semitones of a degree: "1" 0, "2" 2, "3" 4, "4" 5, "5" 7, "6" 9,
  // "7" 11, any other character 0.
  static int getNoteIdx(char degree);

  // 24 values, 0 to 1150 in steps of 50.
  const std::vector<int>& guitarFrets() const { return guitarFrets_; }
  // The frets with position markers: 2, 4, 6, 8, 11, 14, 16, 18.
  const std::vector<int>& guitarMarkers() const { return guitarMarkers_; }
  // The list of scales.
  const plat::Value& data() const { return data_; }

 private:
  KOVGuitarScaleHelper();

  std::vector<int> guitarFrets_;
  std::vector<int> guitarMarkers_;
  plat::Value data_;
};
