/*
 * Prints a Value as JSON; GoogleTest finds PrintTo by argument-dependent lookup in plat.
 */
#include "ValuePrinter.h"

#include "foundation/Json.h"

namespace plat {
void PrintTo(const Value& value, std::ostream* out) { *out << toJson(value); }
}  // namespace plat
