#pragma once
// Small helpers the display views share: labels made and found by tag.

#include <cstdint>
#include <string>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Text.h"

namespace plat {
class UILabel;
class UIView;
}  // namespace plat

// Adds a label to `to` with the frame, a Helvetica font of `fontSize`
// points, the alignment, colour and text, and returns it.
plat::UILabel* KOVAddLabel(plat::UIView& to, const plat::CGRect& frame, double fontSize, plat::TextAlignment align,
                           const plat::Color& color, std::string text = {});
// The size of a label's own font, for labels whose layout gives none.
inline constexpr double kKOVPlainLabelSize = 17;
// The direct subview of `in` that is a label with the tag, if any.
plat::UILabel* KOVLabelWithTag(plat::UIView& in, int64_t tag);
