/*
 * Holds an RSA private key as an OpenSSL EVP_PKEY and signs with it. The two factories hand out an
 * object only once they have an RSA key. The signing methods check the input's length, then share
 * one helper and differ there only by padding. OpenSSL failures come back as nullopt or, for the
 * DER export, as an empty string.
 */
#include "net/PrivateKey.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace plat {

namespace {

// The deleter restores the type that shared_ptr<void> hides. Copies of a PrivateKey share one
// EVP_PKEY, freed with the last of them.
std::shared_ptr<void> own(EVP_PKEY* key) {
  return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

std::optional<std::string> sign(EVP_PKEY* key, const std::string& input, int padding) {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr),
                                                                 EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1)
    return std::nullopt;
  // Naming the digest makes OpenSSL wrap it in a SHA-1 DigestInfo before padding; raw signing has
  // no digest to name.
  if (padding == RSA_PKCS1_PADDING && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) != 1)
    return std::nullopt;
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t length = out.size();
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                    reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::optional<PrivateKey> PrivateKey::generateRSA(unsigned bits) {
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key) return std::nullopt;
  PrivateKey result;
  result.key_ = own(key);
  return result;
}

std::optional<PrivateKey> PrivateKey::fromPEM(const std::string& pem) {
  // The BIO reads pem's bytes in place, so it must not outlive this call.
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  if (!EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  PrivateKey result;
  result.key_ = own(key);
  return result;
}

std::string PrivateKey::publicKeyDER() const {
  unsigned char* out = nullptr;
  size_t length = 0;
  OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(static_cast<EVP_PKEY*>(key_.get()), EVP_PKEY_PUBLIC_KEY,
                                                            "DER", "type-specific", nullptr);
  // With out null the encoder allocates the buffer itself, hence OPENSSL_free once it is copied.
  const bool encoded = encoder && OSSL_ENCODER_to_data(encoder, &out, &length) == 1;
  OSSL_ENCODER_CTX_free(encoder);
  if (!encoded) return {};
  std::string der(reinterpret_cast<char*>(out), length);
  OPENSSL_free(out);
  return der;
}

size_t PrivateKey::blockSize() const { return static_cast<size_t>(EVP_PKEY_get_size(static_cast<EVP_PKEY*>(key_.get()))); }

std::optional<std::string> PrivateKey::signRaw(const std::string& block) const {
  // A 2048-bit key takes exactly 256 bytes; a block of that length whose number is not below the
  // modulus still fails inside OpenSSL.
  if (block.size() != blockSize()) return std::nullopt;
  return sign(static_cast<EVP_PKEY*>(key_.get()), block, RSA_NO_PADDING);
}

std::optional<std::string> PrivateKey::signSHA1PKCS1(const std::string& digest) const {
  if (digest.size() != 20) return std::nullopt;
  return sign(static_cast<EVP_PKEY*>(key_.get()), digest, RSA_PKCS1_PADDING);
}

}  // namespace plat
