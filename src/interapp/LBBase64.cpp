/*
 * Converts between bytes and base64 text. Encoding takes one unbroken text from the platform and,
 * if asked, cuts it into 64-character lines. Decoding looks up each byte in a table built at
 * compile time, gathers 6 bits at a time and turns what is left at the end into one or two bytes.
 * The string versions are thin wrappers around these two.
 */
#include "interapp/LBBase64.h"

#include <algorithm>
#include <array>

#include "foundation/Json.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  // Real values end at 63, so kSkip (255) can't be mistaken for one.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();
constexpr size_t kLineLength = 64;

}  // namespace

std::string LBBase64Encode(std::span<const uint8_t> bytes, bool separateLines) {
  std::string text = plat::base64String(plat::Value::Data(bytes.begin(), bytes.end()));
  if (!separateLines) return text;
  std::string lines;
  // Counts a break for each full line, so it is enough, with 2 bytes to spare when the last line
  // is full.
  lines.reserve(text.size() + text.size() / kLineLength * 2);
  for (size_t at = 0; at < text.size(); at += kLineLength) {
    if (at > 0) lines += "\r\n";
    lines.append(text, at, kLineLength);
  }
  return lines;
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
  // Three characters carry 18 bits, of which the low 2 are dropped: "TWE=" leaves 79236, giving 77
  // and 97 ("Ma").
  if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(group >> 10));
    bytes.push_back(static_cast<uint8_t>(group >> 2));
  } else if (count == 2) {
    bytes.push_back(static_cast<uint8_t>(group >> 4));
  }
  return bytes;
}

std::vector<uint8_t> LBDataFromBase64String(std::string_view text) {
  // Where char is signed, bytes over 127 would compare as negative and pass without the cast.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) return {};
  return LBBase64Decode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string LBBase64EncodedString(std::span<const uint8_t> bytes) { return LBBase64Encode(bytes, true); }
