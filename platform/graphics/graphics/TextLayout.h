#pragma once
// Pango layouts for the graphics layer's own files only.

#include <string>

#include "graphics/Text.h"

typedef struct _PangoLayout PangoLayout;

namespace plat::detail {

// A layout of the text `width` points wide (0: unbounded); `height` is the
// height of the lines that may show (all of them unless numberOfLines says
// fewer). The caller unrefs the layout.
struct Layout {
  PangoLayout* layout = nullptr;
  double width = 0, height = 0;
};
Layout makeLayout(const std::string& text, const TextStyle& style, double width);

}  // namespace plat::detail
