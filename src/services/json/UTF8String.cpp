/*
 * Validates, decodes and encodes UTF-8. invalidUTF8Offset does the checking: UTF8String copies
 * bytes only once they pass it, and codePointAt relies on text that already has.
 */
#include "json/UTF8String.h"

#include <cstdint>
#include <cstring>

std::optional<std::string> UTF8String(const plat::Value::Data& data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (invalidUTF8Offset(text) != text.size()) return std::nullopt;
  return std::string(text);
}

size_t invalidUTF8Offset(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      // memcpy allows any alignment, and the mask tests the top bit of every byte, so byte order
      // does not matter.
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      // Left over are stray continuation bytes, 0xC0 and 0xC1 (always overlong) and 0xF5 upwards.
      return i;
    }
    // The length test comes first, so that the later reads stay in bounds. The offset returned is
    // that of the lead byte, even when a later byte is wrong.
    if (i + length > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (size_t k = 2; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return n;
}

unsigned codePointAt(const char* p, const char* end) noexcept {
  const auto b = static_cast<uint8_t>(*p);
  if (b < 0x80) return b;
  const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Keeps the payload of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3
  // A9 gives (3 << 6) | 0x29 = 0xE9.
  unsigned cp = b & (0x3F >> (length - 1));
  for (int k = 1; k < length && p + k < end; ++k) cp = (cp << 6) | (static_cast<uint8_t>(p[k]) & 0x3F);
  return cp;
}

// Does not check cp; the caller keeps it in range. 0xE9 becomes C3 A9.
void appendUTF8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
