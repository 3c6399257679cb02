/*
 * Checks RSA public keys against private keys generated for the run: reading the DER form, the raw
 * public operation and SHA-1 PKCS#1 signatures. Two 768-bit pairs are made once for the suite and
 * only read by its tests, so their order does not matter. Signatures come from the first pair's
 * private half and are checked with its public half read back from DER; the second pair supplies
 * the key that must not match.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/PrivateKey.h"
#include "net/ServerTrust.h"
#include "sys/Sha1.h"

namespace {

using plat::PrivateKey;
using plat::PublicKey;

std::string sha1(const std::string& bytes) {
  const auto digest = plat::sha1(bytes);
  return std::string(digest.begin(), digest.end());
}

class RSAKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = PrivateKey::generateRSA(768);
    other_ = PrivateKey::generateRSA(768);
  }
  static void TearDownTestSuite() {
    pair_.reset();
    other_.reset();
  }
  static PublicKey publicOf(const PrivateKey& key) { return *PublicKey::fromRSAPublicKeyDER(key.publicKeyDER()); }
  static std::optional<PrivateKey> pair_;
  static std::optional<PrivateKey> other_;
};
std::optional<PrivateKey> RSAKey::pair_;
std::optional<PrivateKey> RSAKey::other_;

TEST_F(RSAKey, LoadsExactlyOnePKCS1PublicKey) {
  const std::string der = pair_->publicKeyDER();
  // 96 modulus bytes plus a zero byte that keeps the number positive, 3 exponent bytes, and 2
  // header bytes for each integer and for the sequence: 97 + 3 + 6 = 106.
  EXPECT_EQ(der.size(), 106u);  // 768-bit modulus, exponent 65537
  std::optional<PublicKey> key = PublicKey::fromRSAPublicKeyDER(der);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->blockSize(), 96u);
  EXPECT_EQ(*key, *PublicKey::fromRSAPublicKeyDER(der));
  EXPECT_FALSE(*key == publicOf(*other_));

  for (const std::string& bad : {std::string(), der.substr(0, der.size() - 1), der + '\0',
                                 std::string(106, '\x30'), std::string("not a key")})
    EXPECT_FALSE(PublicKey::fromRSAPublicKeyDER(bad)) << bad.size();
  EXPECT_FALSE(PrivateKey::fromPEM("not a key"));
}

TEST_F(RSAKey, RawOperationGivesTheWholeBlock) {
  const PublicKey key = publicOf(*pair_);
  // A block with leading zeros: the result keeps them.
  std::string block(96, '\0');
  // The digest fills the last 20 bytes, 76 to 95. Bytes 0 and 1 stay zero, which keeps the block
  // below the 768-bit modulus.
  block.replace(76, 20, sha1("signed bytes"));
  block[2] = '\x5a';
  const std::string signature = *pair_->signRaw(block);
  ASSERT_EQ(signature.size(), 96u);
  EXPECT_EQ(key.rawPublicOperation(signature), block);

  EXPECT_FALSE(key.rawPublicOperation(signature.substr(1)));
  EXPECT_FALSE(key.rawPublicOperation(signature + '\0'));
  EXPECT_FALSE(key.rawPublicOperation(std::string(96, '\xff')));  // not below the modulus
  EXPECT_NE(publicOf(*other_).rawPublicOperation(signature), block);
}

TEST_F(RSAKey, VerifiesPKCS1SHA1Signatures) {
  const PublicKey key = publicOf(*pair_);
  const std::string digest = sha1("the graph");
  const std::string signature = *pair_->signSHA1PKCS1(digest);
  EXPECT_TRUE(key.verifySHA1PKCS1(digest, signature));

  std::string flipped = signature;
  flipped[40] ^= 1;
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, flipped));
  EXPECT_FALSE(key.verifySHA1PKCS1(sha1("another graph"), signature));
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, std::string(96, '\x11')));
  EXPECT_FALSE(key.verifySHA1PKCS1(digest, ""));
  // A digest of 19 bytes is refused, even with a signature made for the full one.
  EXPECT_FALSE(key.verifySHA1PKCS1(digest.substr(1), signature));
  EXPECT_FALSE(publicOf(*other_).verifySHA1PKCS1(digest, signature));
}

}  // namespace
