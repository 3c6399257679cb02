#include "interapp/LBBase64.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();
constexpr size_t kLineLength = 64;

}  // namespace

std::string LBBase64Encode(std::span<const uint8_t> bytes, bool separateLines) {
  std::string text;
  const size_t characters = (bytes.size() + 2) / 3 * 4;
  text.reserve(characters + (separateLines ? characters / kLineLength * 2 : 0));
  size_t lineFill = 0;
  auto put = [&](char c) {
    if (separateLines && lineFill == kLineLength) {
      text += "\r\n";
      lineFill = 0;
    }
    text += c;
    ++lineFill;
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    put(kAlphabet[group >> 18 & 63]);
    put(kAlphabet[group >> 12 & 63]);
    put(kAlphabet[group >> 6 & 63]);
    put(kAlphabet[group & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    put(kAlphabet[group >> 18 & 63]);
    put(kAlphabet[group >> 12 & 63]);
    put(rest == 2 ? kAlphabet[group >> 6 & 63] : '=');
    put('=');
  }
  return text;
}

std::vector<uint8_t> LBBase64Decode(std::span<const uint8_t> text) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 3) / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (const uint8_t c : text) {
    const uint8_t value = kDecodeTable[c];
    if (value == kSkip) continue;
    group = group << 6 | value;
    if (++count == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(group >> 10));
    bytes.push_back(static_cast<uint8_t>(group >> 2));
  } else if (count == 2) {
    bytes.push_back(static_cast<uint8_t>(group >> 4));
  }
  return bytes;
}

std::vector<uint8_t> LBDataFromBase64String(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) return {};
  return LBBase64Decode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string LBBase64EncodedString(std::span<const uint8_t> bytes) { return LBBase64Encode(bytes, true); }
