#pragma once
// A rectangle carried in a notice's user info: an array of x, y, width and
// height.

#include "foundation/Value.h"
#include "graphics/Geometry.h"

namespace plat {

Value rectValue(const CGRect& rect);
// The rectangle of such an array; empty for anything else.
CGRect rectFromValue(const Value& value);

}  // namespace plat
