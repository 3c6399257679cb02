#pragma once
// An RSA private key: made fresh or read from PEM, it signs (the raw
// private operation, or PKCS #1 v1.5 over a SHA-1 digest) and gives its
// public half as PKCS #1 RSAPublicKey DER (PublicKey::fromRSAPublicKeyDER
// reads that back). For the developer tools and tests that sign.

#include <memory>
#include <optional>
#include <string>

namespace plat {

class PrivateKey {
 public:
  // Nullopt when the key cannot be made or the text holds no RSA key.
  static std::optional<PrivateKey> generateRSA(unsigned bits);
  static std::optional<PrivateKey> fromPEM(const std::string& pem);

  std::string publicKeyDER() const;
  size_t blockSize() const;  // the modulus in bytes
  // The private operation without padding on one block below the modulus.
  std::optional<std::string> signRaw(const std::string& block) const;
  // A PKCS #1 v1.5 signature of a 20-byte SHA-1 digest.
  std::optional<std::string> signSHA1PKCS1(const std::string& digest) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

}  // namespace plat
