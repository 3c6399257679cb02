#include "plaza/core/PZBase64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string PZBase64StringFromBytes(const uint8_t* bytes, size_t length) {
  std::string text;
  if (!bytes || length == 0) return text;
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return text;
}

std::optional<std::vector<uint8_t>> PZBase64DataFromString(std::string_view string) {
  std::vector<uint8_t> data;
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
