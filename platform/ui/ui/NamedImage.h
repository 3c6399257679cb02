#pragma once
// Images of the main bundle by name, as layouts name them: "imgTick" or
// "imgTick.png" (PNG unless an extension is given). On a screen of two or
// more pixels per point a "@2x" variant is preferred where the bundle has
// one; a name's "@2x" makes it two pixels per point. Null when the bundle
// has no such image.

#include <string_view>

#include "graphics/Image.h"

namespace plat {

Image imageNamed(std::string_view name);

}  // namespace plat
