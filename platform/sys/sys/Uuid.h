#pragma once
// UUID texts in the upper-case 8-4-4-4-12 form.

#include <string>
#include <string_view>

namespace plat {

// A new random (version 4) UUID.
std::string makeUUIDString();

// The name-based (version 3, MD5) UUID of a name: the same name always
// gives the same UUID.
std::string nameBasedUUIDString(std::string_view name);

}  // namespace plat
