#pragma once
// Lets GoogleTest print a plat::Value in failure messages (as JSON).

#include <ostream>

#include "foundation/Value.h"

namespace plat {
void PrintTo(const Value& value, std::ostream* out);
}  // namespace plat
