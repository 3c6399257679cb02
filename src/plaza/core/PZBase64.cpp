/*
 * Encodes through the foundation layer and decodes here in one pass, turning characters into 6-bit
 * values and packing four of them into three bytes.
 */
#include "plaza/core/PZBase64.h"

#include "foundation/Json.h"

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// The encoder is the foundation layer's.
std::string PZBase64StringFromBytes(const std::vector<uint8_t>& data) { return plat::base64String(data); }

std::optional<std::vector<uint8_t>> PZBase64DataFromString(std::string_view string) {
  std::vector<uint8_t> data;
  // Three bytes per full group, plus at most two from an unfinished one: 7 characters reserve 4 /
  // 4 * 3 + 2 = 5.
  data.reserve(string.size() / 4 * 3 + 2);
  size_t decoded = 0;   // sextets so far
  uint8_t pending = 0;  // the started byte
  for (char c : string) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      if (decoded % 4 == 1) return std::nullopt;
      continue;
    }
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    // "TWE=" gives 19, 22 and 4: 19 << 2 | 22 >> 4 is 77 ('M'), then the low byte of 22 << 4, 96,
    // | 4 >> 2 is 97 ('a').
    switch (decoded % 4) {
      case 0:
        pending = static_cast<uint8_t>(value << 2);
        break;
      case 1:
        data.push_back(static_cast<uint8_t>(pending | (value >> 4)));
        pending = static_cast<uint8_t>(value << 4);
        break;
      case 2:
        data.push_back(static_cast<uint8_t>(pending | (value >> 2)));
        pending = static_cast<uint8_t>(value << 6);
        break;
      case 3:
        data.push_back(static_cast<uint8_t>(pending | value));
        break;
    }
    ++decoded;
  }
  return data;
}
