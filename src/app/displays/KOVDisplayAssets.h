#pragma once
// What the display views share: the palette, labels made and found by tag,
// and the shown form of a cent deviation.

#include <cstdint>
#include <string>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Text.h"

// The colours the displays have in common.
namespace KOVPalette {
inline constexpr plat::Color kBlue = plat::Color::rgb255(16, 133, 215);   // chosen, manual
inline constexpr plat::Color kGold = plat::Color::rgb255(224, 191, 16);   // near the note
inline constexpr plat::Color kGreen = plat::Color::rgb255(80, 182, 6);    // in tune
inline constexpr plat::Color kRed = plat::Color::rgb255(192, 59, 0);      // off the note
inline constexpr plat::Color kGrey = plat::Color::rgb255(173, 173, 173);  // idle cells and tiles
inline constexpr plat::Color kTileBackground = plat::Color::rgb255(31, 31, 33);
}  // namespace KOVPalette

namespace plat {
class UILabel;
class UIView;
}  // namespace plat

// Adds a label to `to` with the frame, a Helvetica font of `fontSize`
// points, the alignment, colour and text, and returns it.
plat::UILabel* KOVAddLabel(plat::UIView& to, const plat::CGRect& frame, double fontSize, plat::TextAlignment align,
                           const plat::Color& color, std::string text = {});
// Labels of our own layouts shrink a text too wide for their box down to
// this share of their size, and only then truncate it.
inline constexpr double kLabelMinimumScale = 0.7;
plat::UILabel* KOVFitToWidth(plat::UILabel* label);
// The size of a label's own font, for labels whose layout gives none.
inline constexpr double kKOVPlainLabelSize = 17;
// The direct subview of `in` that is a label with the tag, if any.
plat::UILabel* KOVLabelWithTag(plat::UIView& in, int64_t tag);
// A deviation in cents with one decimal, as every display shows it: one
// that rounds to zero shows no sign ("0.0", never "-0.0").
std::string KOVCentText(double cents);
