#include "sys/Sha1.h"

#include <openssl/evp.h>

namespace plat {

std::array<uint8_t, 20> sha1(std::string_view bytes) {
  std::array<uint8_t, 20> digest{};
  unsigned length = 0;
  // Cannot fail with the default provider, which always carries SHA-1.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace plat
