#pragma once
// PZCrypto: seals and opens messages with keys derived from the
// installation's master key. AES-256-CBC keeps them secret and an
// HMAC-SHA256 tag over IV, ciphertext and additional data keeps them whole.
//
// Sealed layout (before base64): version byte 1, the 32-byte tag, the
// 16-byte IV, then the ciphertext of the plaintext and 1 to 16 bytes of
// padding whose last byte holds their count.
//
// Objects are made through the factories, which give none for key material
// they cannot use; the derived keys are wiped when the object goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PZCrypto {
 public:
  using Bytes = std::vector<uint8_t>;

  // 17 random bytes, the first set to 1 (the key format), in base64; none
  // when the secure generator fails (never a key of known bytes).
  static std::optional<std::string> makeMasterKey();
  // Bytes from the platform's secure generator; none when it fails.
  static std::optional<Bytes> randomBytes(size_t count);

  // None unless the text decodes to version 1 followed by key material.
  static std::unique_ptr<PZCrypto> createWithMasterKey(std::string_view masterKey);
  // Keys as base64 texts; none unless each decodes to 32 bytes.
  static std::unique_ptr<PZCrypto> createWithEncryptionKey(std::string_view encryptionKey, std::string_view macKey);

  ~PZCrypto();
  PZCrypto(const PZCrypto&) = delete;
  PZCrypto& operator=(const PZCrypto&) = delete;

  // The sealed message as base64 text; none when there are no keys or the
  // cipher fails.
  std::optional<std::string> encrypt(const Bytes& data, const Bytes& additionalDataToSign) const;
  // The plaintext; none when the text is not a sealed message of these keys
  // and this additional data.
  std::optional<Bytes> decrypt(std::string_view cipherText, const Bytes& additionalSignedData) const;

  // The 32-byte tag over IV, ciphertext and additional data.
  Bytes macForIV(const uint8_t* iv, const uint8_t* cipherData, size_t cipherLength, const Bytes& additionalDataToSign) const;

  // False when the key material was too short to derive keys from.
  bool hasKeys() const { return hasKeys_; }

 private:
  PZCrypto() = default;

  uint8_t encryptionKeyData_[32] = {};
  uint8_t macKeyData_[32] = {};
  bool hasKeys_ = false;
};
