#pragma once
// MD5 digests, for the identifiers and texts that clients derive from them.
// Not for anything that needs to resist an attacker.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

std::array<uint8_t, 16> md5(std::string_view bytes);

// The digest as 32 hexadecimal digits, upper-case unless asked otherwise.
std::string md5Hex(std::string_view bytes, bool upperCase = true);

}  // namespace plat
