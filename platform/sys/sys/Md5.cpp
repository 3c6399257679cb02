/*
 * Computes MD5 digests through OpenSSL's one-shot EVP call, and their hexadecimal text from the
 * same digest.
 */
#include "sys/Md5.h"

#include <openssl/evp.h>

#include <cstdio>

namespace plat {

std::array<uint8_t, 16> md5(std::string_view bytes) {
  std::array<uint8_t, 16> digest{};
  unsigned length = 0;
  // Cannot fail with the default provider, which always carries MD5.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string md5Hex(std::string_view bytes, bool upperCase) {
  std::string text;
  text.reserve(32);
  // Two digits and the terminating zero that snprintf adds for each byte, so 16 bytes give 32
  // characters.
  char pair[3];
  for (const uint8_t byte : md5(bytes)) {
    std::snprintf(pair, sizeof pair, upperCase ? "%02X" : "%02x", static_cast<unsigned>(byte));
    text += pair;
  }
  return text;
}

}  // namespace plat
