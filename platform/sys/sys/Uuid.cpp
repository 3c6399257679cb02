/*
 * Turns sixteen bytes, random ones or the MD5 of a name, into UUID text. Both makers share one
 * formatter, which stamps the version and variant bits before printing.
 */
#include "sys/Uuid.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "sys/Md5.h"
#include "sys/Random.h"

namespace plat {
namespace {

std::string format(std::array<uint8_t, 16> bytes, unsigned version) {
  // The version replaces the high half of byte 6: with version 4, 0xAB becomes 0x4B, and the third
  // group starts with 4.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // 32 digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

std::string makeUUIDString() {
  std::array<uint8_t, 16> bytes;
  if (!randomBytes(bytes.data(), bytes.size())) throw std::system_error(errno, std::generic_category(), "getrandom");
  return format(bytes, 4);
}

std::string nameBasedUUIDString(std::string_view name) { return format(md5(name), 3); }

}  // namespace plat
