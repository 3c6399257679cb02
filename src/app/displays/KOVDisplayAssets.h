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

// Adds a label with the tag, frame, alignment, colour and text to `to`.
plat::UILabel* KOVAddTaggedLabel(plat::UIView& to, int64_t tag, const plat::CGRect& frame, plat::TextAlignment align,
                                 const plat::Color& color, std::string text = {});
// The direct subview of `in` that is a label with the tag, if any.
plat::UILabel* KOVLabelWithTag(plat::UIView& in, int64_t tag);
