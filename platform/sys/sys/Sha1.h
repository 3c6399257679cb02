#pragma once
// SHA-1 digests, for identifiers derived from device facts.

#include <array>
#include <cstdint>
#include <string_view>

namespace plat {

std::array<uint8_t, 20> sha1(std::string_view bytes);

}  // namespace plat
