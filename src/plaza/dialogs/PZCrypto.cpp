/*
 * Turns base64 key text into an encryption key and a MAC key, and uses them to seal and open
 * messages. Sealing pads the data, enciphers it in place, computes the tag over the result and
 * encodes the whole as base64. Opening runs the other way and checks the tag before anything is
 * deciphered. A factory sets the keys once and the message methods only read them; hasKeys_
 * decides whether those methods do any work.
 */
#include "plaza/dialogs/PZCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "plaza/core/PZBase64.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"

namespace {

// Each offset follows from the field before it: 1 version byte, then 1 + 32 = 33 for the IV, then
// 33 + 16 = 49 for the ciphertext.
constexpr size_t kTagOffset = 1;
constexpr size_t kIVOffset = 33;
constexpr size_t kCipherOffset = 49;
constexpr size_t kBlock = 16;
// Key material shorter than this derives no keys.
constexpr size_t kShortestKeyMaterial = 10;

// Most significant byte first: 258 is appended as 0, 0, 1, 2.
void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool hmacSHA256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t out[32]) {
  unsigned outLength = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data, length, out, &outLength) != nullptr &&
         outLength == 32;
}

// AES-256-CBC over whole blocks, in place, with the cipher's own padding off.
bool aesCBC(bool encrypt, const uint8_t key[32], const uint8_t iv[16], uint8_t* data, size_t length) {
  // The length must be a multiple of 16: with padding off, the final step fails on a partial
  // block. The result goes to a separate buffer and is copied back only on success, so a failure
  // leaves the caller's data as it was.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  int written = 0, finalWritten = 0;
  // One spare block, because an update may write up to a block more than it was given.
  std::vector<uint8_t> out(length + kBlock);
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &written, data, static_cast<int>(length)) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + written, &finalWritten) == 1 &&
       static_cast<size_t>(written + finalWritten) == length;
  if (ok) std::memcpy(data, out.data(), length);
  OPENSSL_cleanse(out.data(), out.size());
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

std::optional<PZCrypto::Bytes> PZCrypto::randomBytes(size_t count) {
  Bytes bytes(count);
  // A count of 0 gives an empty buffer without asking the generator.
  if (count > 0 && PZDynamicSecRandomCopyBytes(PZDynamicFrameworkLoader::loadkSecRandomDefault(), count, bytes.data()) != 0) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> PZCrypto::makeMasterKey() {
  std::optional<Bytes> random = randomBytes(17);
  if (!random) return std::nullopt;
  Bytes& bytes = *random;
  // The format byte replaces one random byte, which leaves 16 bytes of key material, above the
  // minimum of 10 that createWithMasterKey needs.
  bytes[0] = 1;
  std::string key = PZBase64StringFromBytes(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::unique_ptr<PZCrypto> PZCrypto::createWithMasterKey(std::string_view masterKey) {
  auto decoded = PZBase64DataFromString(masterKey);
  if (!decoded || decoded->empty() || (*decoded)[0] != 1) {
    if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
    return nullptr;
  }
  std::unique_ptr<PZCrypto> crypto(new PZCrypto);
  const uint8_t* material = decoded->data() + 1;
  const size_t materialLength = decoded->size() - 1;
  // Shorter material still yields an object, but hasKeys_ stays false and its encrypt and decrypt
  // return none.
  if (materialLength >= kShortestKeyMaterial) {
    // The material is the HMAC key and these constants are the messages, so one secret gives two
    // different 32-byte keys. Changing either constant would make messages sealed earlier
    // unreadable.
    static constexpr uint8_t kOne[4] = {0, 0, 0, 1};
    static constexpr uint8_t kTwo[4] = {0, 0, 0, 2};
    crypto->hasKeys_ = hmacSHA256(material, materialLength, kOne, 4, crypto->encryptionKeyData_) &&
                       hmacSHA256(material, materialLength, kTwo, 4, crypto->macKeyData_);
  }
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return crypto;
}

// Takes the two keys as they are, with no version byte and no derivation.
std::unique_ptr<PZCrypto> PZCrypto::createWithEncryptionKey(std::string_view encryptionKey, std::string_view macKey) {
  auto encryption = PZBase64DataFromString(encryptionKey);
  auto mac = PZBase64DataFromString(macKey);
  std::unique_ptr<PZCrypto> crypto;
  // AES-256 and the tag read 32 bytes of each key: shorter keys would be
  // read past, longer ones silently cut.
  if (encryption && mac && encryption->size() == 32 && mac->size() == 32) {
    crypto.reset(new PZCrypto);
    std::memcpy(crypto->encryptionKeyData_, encryption->data(), 32);
    std::memcpy(crypto->macKeyData_, mac->data(), 32);
    crypto->hasKeys_ = true;
  }
  // The decoded copies are wiped whether or not the keys were accepted.
  if (encryption) OPENSSL_cleanse(encryption->data(), encryption->size());
  if (mac) OPENSSL_cleanse(mac->data(), mac->size());
  return crypto;
}

PZCrypto::~PZCrypto() {
  // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
  // away.
  OPENSSL_cleanse(encryptionKeyData_, sizeof encryptionKeyData_);
  OPENSSL_cleanse(macKeyData_, sizeof macKeyData_);
}

// The tagged message is IV, ciphertext length, ciphertext, additional length, additional data. The
// lengths fix the boundaries, so bytes cannot move from one part to the other under the same tag.
// With 16 bytes of ciphertext and 3 additional bytes it is 16 + 4 + 16 + 4 + 3 = 43 bytes. An HMAC
// failure gives an empty result, which callers detect by its size.
PZCrypto::Bytes PZCrypto::macForIV(const uint8_t* iv, const uint8_t* cipherData, size_t cipherLength,
                                   const Bytes& additionalDataToSign) const {
  Bytes message(iv, iv + kBlock);
  appendBigEndian32(message, static_cast<uint32_t>(cipherLength));
  message.insert(message.end(), cipherData, cipherData + cipherLength);
  appendBigEndian32(message, static_cast<uint32_t>(additionalDataToSign.size()));
  message.insert(message.end(), additionalDataToSign.begin(), additionalDataToSign.end());
  Bytes tag(32);
  if (!hmacSHA256(macKeyData_, sizeof macKeyData_, message.data(), message.size(), tag.data())) tag.clear();
  return tag;
}

std::optional<std::string> PZCrypto::encrypt(const Bytes& data, const Bytes& additionalDataToSign) const {
  if (!hasKeys_) return std::nullopt;
  const size_t length = data.size();
  // Between 1 and 16, never 0, so there is always a last byte to hold the count. 5 bytes get 11
  // and fill one block; 16 bytes get a whole extra block.
  const size_t padding = kBlock - length % kBlock;
  Bytes buffer(kCipherOffset + length + padding, 0);
  buffer[0] = 1;
  auto iv = randomBytes(kBlock);
  auto filler = randomBytes(padding);
  if (!iv || !filler) return std::nullopt;
  std::memcpy(buffer.data() + kIVOffset, iv->data(), kBlock);
  // Skipped for empty input, whose data() may be null; memcpy does not allow null even for 0
  // bytes.
  if (length) std::memcpy(buffer.data() + kCipherOffset, data.data(), length);
  std::memcpy(buffer.data() + kCipherOffset + length, filler->data(), padding);
  // Overwrites the last filler byte, so this must come after the filler is copied.
  buffer.back() = static_cast<uint8_t>(padding);
  const bool ciphered =
      aesCBC(true, encryptionKeyData_, buffer.data() + kIVOffset, buffer.data() + kCipherOffset, length + padding);
  // Must follow the cipher step: the tag covers the ciphertext, which is what decrypt has at hand
  // before deciphering.
  Bytes tag = macForIV(buffer.data() + kIVOffset, buffer.data() + kCipherOffset, length + padding, additionalDataToSign);
  if (!ciphered || tag.size() != 32) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return std::nullopt;
  }
  std::memcpy(buffer.data() + kTagOffset, tag.data(), 32);
  return PZBase64StringFromBytes(buffer);
}

std::optional<PZCrypto::Bytes> PZCrypto::decrypt(std::string_view cipherText, const Bytes& additionalSignedData) const {
  if (!hasKeys_) return std::nullopt;
  auto sealed = PZBase64DataFromString(cipherText);
  if (!sealed) return std::nullopt;
  const size_t size = sealed->size();
  // The smallest sealed message is 49 + 16 = 65 bytes. Checking this first keeps the offsets below
  // inside the buffer and the subtraction from wrapping.
  if (size < kCipherOffset + kBlock || (size - kCipherOffset) % kBlock != 0 || (*sealed)[0] != 1) return std::nullopt;
  const size_t cipherLength = size - kCipherOffset;
  Bytes tag = macForIV(sealed->data() + kIVOffset, sealed->data() + kCipherOffset, cipherLength, additionalSignedData);
  // Compares in constant time, so the duration does not tell how many leading bytes matched.
  if (tag.size() != 32 || CRYPTO_memcmp(tag.data(), sealed->data() + kTagOffset, 32) != 0) return std::nullopt;
  if (!aesCBC(false, encryptionKeyData_, sealed->data() + kIVOffset, sealed->data() + kCipherOffset, cipherLength)) {
    return std::nullopt;
  }
  Bytes plain(sealed->begin() + kCipherOffset, sealed->end());
  OPENSSL_cleanse(sealed->data(), sealed->size());
  // Only the count byte is read; the other padding bytes are random.
  const uint8_t padding = plain.back();
  // For a 5-byte message the block ends in 11, and 16 - 11 = 5 bytes remain.
  if (padding >= 1 && padding <= kBlock) plain.resize(plain.size() - padding);
  return plain;
}
