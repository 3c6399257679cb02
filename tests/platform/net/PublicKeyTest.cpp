#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

#include "net/ServerTrust.h"

namespace {

using plat::PublicKey;

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

PKeyPtr generate(unsigned bits) { return PKeyPtr(EVP_RSA_gen(bits)); }

// The public half as a PKCS #1 RSAPublicKey.
std::string publicDER(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  size_t length = 0;
  OSSL_ENCODER_CTX* encoder =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr);
  EXPECT_NE(encoder, nullptr);
  EXPECT_EQ(OSSL_ENCODER_to_data(encoder, &out, &length), 1);
  OSSL_ENCODER_CTX_free(encoder);
  std::string der(reinterpret_cast<char*>(out), length);
  OPENSSL_free(out);
  return der;
}

std::string sha1(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// The private operation with the given padding; for PKCS #1 the digest is
// wrapped as a SHA-1 DigestInfo.
std::string sign(EVP_PKEY* key, const std::string& input, int padding) {
  CtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), padding), 1);
  if (padding == RSA_PKCS1_PADDING) {
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()), 1);
  }
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t length = out.size();
  EXPECT_EQ(EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
  out.resize(length);
  return out;
}

class RSAKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = generate(768).release();
    other_ = generate(768).release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(pair_);
    EVP_PKEY_free(other_);
  }
  static EVP_PKEY* pair_;
  static EVP_PKEY* other_;
};
EVP_PKEY* RSAKey::pair_ = nullptr;
EVP_PKEY* RSAKey::other_ = nullptr;

TEST_F(RSAKey, LoadsExactlyOnePKCS1PublicKey) {
  const std::string der = publicDER(pair_);
  EXPECT_EQ(der.size(), 106u);  // 768-bit modulus, exponent 65537
  std::optional<PublicKey> key = PublicKey::fromRSAPublicKeyDER(der);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->blockSize(), 96u);
  EXPECT_EQ(*key, *PublicKey::fromRSAPublicKeyDER(der));
  EXPECT_FALSE(*key == *PublicKey::fromRSAPublicKeyDER(publicDER(other_)));

  for (const std::string& bad : {std::string(), der.substr(0, der.size() - 1), der + '\0',
                                 std::string(106, '\x30'), std::string("not a key")})
    EXPECT_FALSE(PublicKey::fromRSAPublicKeyDER(bad)) << bad.size();
}

TEST_F(RSAKey, RawOperationGivesTheWholeBlock) {
  PublicKey key = *PublicKey::fromRSAPublicKeyDER(publicDER(pair_));
  // A block with leading zeros: the result keeps them.
  std::string block(96, '\0');
  block.replace(76, 20, sha1("signed bytes"));
  block[2] = '\x5a';
  const std::string signature = sign(pair_, block, RSA_NO_PADDING);
  ASSERT_EQ(signature.size(), 96u);
  EXPECT_EQ(key.rawPublicOperation(signature), block);

  EXPECT_FALSE(key.rawPublicOperation(signature.substr(1)));
  EXPECT_FALSE(key.rawPublicOperation(signature + '\0'));
  EXPECT_FALSE(key.rawPublicOperation(std::string(96, '\xff')));  // not below the modulus
  EXPECT_NE(PublicKey::fromRSAPublicKeyDER(publicDER(other_))->rawPublicOperation(signature), block);
}

TEST_F(RSAKey, VerifiesPKCS1SHA1Signatures) {
  PublicKey key = *PublicKey::fromRSAPublicKeyDER(publicDER(pair_));
  const std::string digest = sha1("the graph");
  const std::string signature = sign(pair_, digest, RSA_PKCS1_PADDING);
  EXPECT_TRUE(key.verifySHA1PKCS1(digest, signature));

  std::string flipped = signature;
  flipped[40] ^= 1;
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, flipped));
  EXPECT_FALSE(key.verifySHA1PKCS1(sha1("another graph"), signature));
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, std::string(96, '\x11')));
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, ""));
  EXPECT_FALSE(key.verifySHA1PKCS1(digest.substr(1), signature));
  EXPECT_FALSE(PublicKey::fromRSAPublicKeyDER(publicDER(other_))->verifySHA1PKCS1(digest, signature));
}

}  // namespace
