#pragma once
// Base64 (the standard alphabet, "=" padding) for data blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every 3 bytes give 4 characters; a last 2 bytes give 3 and "=", a last
// byte 2 and "==". With `separateLines`, a CR LF follows every 64 characters
// that more output follows; the text never ends with a line break.
std::string LBBase64Encode(std::span<const uint8_t> bytes, bool separateLines);
// Bytes outside the alphabet ("=", line breaks, spaces, bytes 128 to 255)
// are skipped wherever they stand. Characters count in groups of 4 (3
// bytes); a last group of 3 gives 2 bytes, of 2 one byte, of 1 nothing.
std::vector<uint8_t> LBBase64Decode(std::span<const uint8_t> text);

// Text that is not plain ASCII decodes to no bytes.
std::vector<uint8_t> LBDataFromBase64String(std::string_view text);
// Encoded with line breaks.
std::string LBBase64EncodedString(std::span<const uint8_t> bytes);
