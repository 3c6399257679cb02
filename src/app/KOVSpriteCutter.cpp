/*
 * Turns a sheet image into a list of equally sized crops. The two shorter overloads only fill in
 * defaults and forward to the last one, which does the work: it rejects unusable input, converts
 * the sprite size to pixels, finds the starting cell and crops from there until the sheet or the
 * requested length runs out.
 */
#include "app/KOVSpriteCutter.h"

std::optional<std::vector<plat::Image>> KOVSpriteCutter::spritesWithSpriteSheetImage(const plat::Image& sheet,
                                                                                     plat::CGSize spriteSize) {
  return spritesWithSpriteSheetImage(sheet, {0, std::numeric_limits<uint64_t>::max()}, spriteSize);
}

std::optional<std::vector<plat::Image>> KOVSpriteCutter::spritesWithSpriteSheetImage(const plat::Image& sheet,
                                                                                     Range range,
                                                                                     plat::CGSize spriteSize) {
  return spritesWithSpriteSheetImage(sheet, range, spriteSize, false);
}

std::optional<std::vector<plat::Image>> KOVSpriteCutter::spritesWithSpriteSheetImage(const plat::Image& sheet,
                                                                                     Range range,
                                                                                     plat::CGSize spriteSize,
                                                                                     bool twoX) {
  // A side of zero would divide by zero below and a negative one would never
  // leave the walk: neither describes a sprite.
  if (sheet.isNull() || range.length == 0 || spriteSize.width <= 0 || spriteSize.height <= 0) return std::nullopt;
  double k = sheet.scale() == 2.0 || twoX ? 2.0 : 1.0;
  double w = spriteSize.width * k, h = spriteSize.height * k;
  const double sheetW = sheet.pixelWidth(), sheetH = sheet.pixelHeight();
  std::vector<plat::Image> frames;
  if (w > sheetW || h > sheetH) return frames;

  // At least 1, because a sprite wider than the sheet has already returned; the divisions below
  // depend on that. For a sheet 128 pixels wide and sprites of 32 there are 4 columns, so location
  // 6 starts at row 1, column 2.
  const uint64_t columns = static_cast<uint64_t>(sheetW / w);
  uint64_t row = range.location / columns, column = range.location % columns;
  for (;; ++row, column = 0) {
    // The row's top edge is cut to a whole pixel: with h = 10.5, row 1 starts at 10.
    double y = static_cast<double>(static_cast<int64_t>(double(row) * h));
    if (y >= sheetH) break;
    for (double x = double(column) * w; x < sheetW; x += w) {
      frames.push_back(sheet.cropped({x, y, w, h}, 1.0));
      if (frames.size() == range.length) return frames;
    }
  }
  return frames;
}
