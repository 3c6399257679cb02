#pragma once
// Cuts a sprite sheet into frames, row by row from the top left.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "graphics/Geometry.h"
#include "graphics/Image.h"

class KOVSpriteCutter {
 public:
  // Frames counted from `location` in row-major order, at most `length`.
  struct Range {
    uint64_t location = 0;
    uint64_t length = 0;
  };

  // Every frame of the sheet.
  static std::optional<std::vector<plat::Image>> spritesWithSpriteSheetImage(const plat::Image& sheet,
                                                                              plat::CGSize spriteSize);
  static std::optional<std::vector<plat::Image>> spritesWithSpriteSheetImage(const plat::Image& sheet, Range range,
                                                                              plat::CGSize spriteSize);
  // The sprite size is in points: doubled in pixels for a sheet of scale 2
  // or with `twoX`. Nothing (nullopt) for a missing sheet, an empty range or
  // a sprite size with a side of zero or less; an empty list when the sheet
  // is smaller than one sprite or the range starts beyond it. Frames are
  // cut at scale 1.
  static std::optional<std::vector<plat::Image>> spritesWithSpriteSheetImage(const plat::Image& sheet, Range range,
                                                                              plat::CGSize spriteSize, bool twoX);
};
