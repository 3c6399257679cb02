#pragma once
// UTF-8 text out of bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

// The bytes as text, or nullopt when they are not valid UTF-8 (overlong
// forms, surrogates, code points above U+10FFFF and cut sequences are not).
std::optional<std::string> UTF8String(const plat::Value::Data& data);

// The offset of the first byte that does not belong to a valid UTF-8
// sequence, or text.size() when all of it is valid.
size_t invalidUTF8Offset(std::string_view text) noexcept;

// The code point that starts at p, in text known to be UTF-8 that ends at
// `end`.
unsigned codePointAt(const char* p, const char* end) noexcept;

// Appends a code point (at most U+10FFFF, no surrogate) as UTF-8.
void appendUTF8(std::string& out, unsigned codePoint);
