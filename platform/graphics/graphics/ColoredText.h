#pragma once
// Text with a range of it in its own colour (a tagline before a message).

#include <cstddef>
#include <string>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Text.h"

namespace plat {

class GraphicsContext;

// The bytes [start, start + length) of a text (cut to its end).
struct TextColorRange {
  size_t start = 0, length = 0;
  Color color;
};

// Draws like GraphicsContext::drawText, the range in its colour; answers
// the size the text took.
CGSize drawTextWithColorRange(GraphicsContext& ctx, const std::string& text, const CGRect& rect,
                              const TextStyle& style, const Color& color, const TextColorRange& range);

}  // namespace plat
