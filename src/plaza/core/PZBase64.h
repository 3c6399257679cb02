#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks)
// with a lenient decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string PZBase64StringFromBytes(const std::vector<uint8_t>& data);

// Skips white space (tab, line feed, form feed, carriage return, space) and
// "=" anywhere, except an "=" right after the first character of a group of
// four; accepts text without its padding and drops the bits of an
// unfinished byte. None for any other character, including any outside
// ASCII.
std::optional<std::vector<uint8_t>> PZBase64DataFromString(std::string_view string);
