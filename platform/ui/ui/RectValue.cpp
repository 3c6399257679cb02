/*
 * Packs a rectangle into four numbers and unpacks it; both directions must keep the same order.
 */
#include "ui/RectValue.h"

namespace plat {

Value rectValue(const CGRect& r) { return Value(Value::Array{r.origin.x, r.origin.y, r.size.width, r.size.height}); }

CGRect rectFromValue(const Value& r) {
  if (!r.isArray() || r.size() != 4) return {};
  return {r[0].realValue(), r[1].realValue(), r[2].realValue(), r[3].realValue()};
}

}  // namespace plat
