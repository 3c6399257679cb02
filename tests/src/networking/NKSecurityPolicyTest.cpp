/*
 * Judges server certificate chains with a security policy under its three pinning modes, and
 * checks how the policy's own pins are filled. The fixture makes the test authority the only
 * system anchor for the length of a test, so chains from the shared test certificates can be
 * trusted without a network. A table drives the main test: a row sets up a fresh policy and trust
 * object and expects one yes or no. The remaining tests look at the host check, at the keys
 * derived from pinned certificates, and at the certificates picked up from the main bundle.
 */
#include "networking/NKSecurityPolicy.h"

#include <gtest/gtest.h>

#include "foundation/Bundle.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCertificates.h"

namespace {

using testsupport::TestCertificates;

class NKSecurityPolicyTest : public ::testing::Test {
 protected:
  // With the authority as anchor, a server has to present only its leaf and the intermediate, as
  // goodChain does below.
  void SetUp() override {
    plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certs().authorityDer});
  }
  // The anchors are static state, so the test's list is withdrawn here; left in place it would
  // decide trust in later tests too.
  void TearDown() override { plat::ServerTrust::setSystemAnchorCertificates(std::nullopt); }
  static const TestCertificates& certs() { return TestCertificates::shared(); }
};

TEST_F(NKSecurityPolicyTest, DecidesByModeChainAndHost) {
  const auto& c = certs();
  const std::vector<std::string> goodChain{c.good.certificateDer, c.intermediateDer};
  const std::vector<std::string> otherChain{c.otherHost.certificateDer, c.intermediateDer};
  const std::vector<std::string> selfChain{c.selfSigned.certificateDer};
  const std::vector<std::string> wholeChain{c.good.certificateDer, c.intermediateDer, c.authorityDer};
  const std::vector<std::string> leafOnly{c.good.certificateDer};
  // As long as wholeChain but with one distinct key, so an evaluation that counted matching pins
  // instead of covered chain certificates would pass it wrongly.
  const std::vector<std::string> leafThrice{c.good.certificateDer, c.good.certificateDer, c.good.certificateDer};

  struct Case {
    const char* name;
    std::vector<std::string> presented;
    NKSSLPinningMode mode;
    // No value means no list was set, which differs from the empty list in the "nothing pinned"
    // row.
    std::optional<std::vector<std::string>> pinned;
    bool validatesChain;
    bool allowInvalid;
    bool validatesDomain;
    bool trusted;
  };
  // When the chain is required, pins must cover the chain and not just one member: leafOnly fails
  // for goodChain, while wholeChain, which adds the intermediate and the authority, passes. With
  // the chain not required, the leaf alone is enough.
  const Case cases[] = {
      {"default: chain to the anchor", goodChain, NKSSLPinningModeNone, {}, true, false, true, true},
      {"default: another host's certificate", otherChain, NKSSLPinningModeNone, {}, true, false, true, false},
      {"host check off: another host's certificate", otherChain, NKSSLPinningModeNone, {}, true, false, false, true},
      {"default: self-signed", selfChain, NKSSLPinningModeNone, {}, true, false, true, false},
      {"self-signed, invalid allowed", selfChain, NKSSLPinningModeNone, {}, true, true, true, true},
      {"certificates: only the leaf pinned", goodChain, NKSSLPinningModeCertificate, leafOnly, true, false, true, false},
      {"certificates: leaf pinned, chain not required", goodChain, NKSSLPinningModeCertificate, leafOnly, false, false,
       true, true},
      {"certificates: whole chain pinned", goodChain, NKSSLPinningModeCertificate, wholeChain, true, false, true, true},
      {"certificates: nothing pinned", goodChain, NKSSLPinningModeCertificate, std::vector<std::string>{}, false,
       false, true, false},
      {"certificates: self-signed pinned, invalid allowed", selfChain, NKSSLPinningModeCertificate, selfChain, true,
       true, true, true},
      {"keys: leaf key, chain not required", goodChain, NKSSLPinningModePublicKey, leafOnly, false, false, true, true},
      {"keys: leaf key, chain required", goodChain, NKSSLPinningModePublicKey, leafOnly, true, false, true, false},
      {"keys: leaf key listed three times", goodChain, NKSSLPinningModePublicKey, leafThrice, true, false, true, false},
      {"keys: every key", goodChain, NKSSLPinningModePublicKey, wholeChain, true, false, true, true},
      {"keys: pinned but the chain is untrusted", selfChain, NKSSLPinningModePublicKey, selfChain, true, false, true,
       false},
  };
  for (const Case& test : cases) {
    NKSecurityPolicy policy;
    policy.setSSLPinningMode(test.mode);
    policy.setPinnedCertificates(test.pinned);
    policy.setValidatesCertificateChain(test.validatesChain);
    policy.setAllowInvalidCertificates(test.allowInvalid);
    policy.setValidatesDomainName(test.validatesDomain);
    plat::ServerTrust trust(test.presented, "127.0.0.1");
    EXPECT_EQ(policy.evaluateServerTrust(trust, std::string("127.0.0.1")), test.trusted) << test.name;
  }
}

TEST_F(NKSecurityPolicyTest, HostIsCheckedByDefaultAndAnyHostPassesWithoutADomain) {
  auto policy = NKSecurityPolicy::defaultPolicy();
  EXPECT_TRUE(policy->validatesDomainName());
  plat::ServerTrust wrongHost({certs().good.certificateDer, certs().intermediateDer}, "other.invalid");
  EXPECT_FALSE(policy->evaluateServerTrust(wrongHost, std::string("other.invalid")));
  // Without a domain argument the chain alone decides, although validatesDomainName is on and the
  // trust object itself carries the wrong host.
  EXPECT_TRUE(policy->evaluateServerTrust(wrongHost));
}

TEST_F(NKSecurityPolicyTest, PinnedKeysFollowThePinnedCertificates) {
  NKSecurityPolicy policy;
  // The second entry cannot be parsed and yields no key, so two pinned entries give one pinned
  // key.
  policy.setPinnedCertificates(std::vector<std::string>{certs().good.certificateDer, "not a certificate"});
  ASSERT_TRUE(policy.pinnedPublicKeys());
  EXPECT_EQ(policy.pinnedPublicKeys()->size(), 1u);
  policy.setPinnedCertificates(std::nullopt);
  EXPECT_FALSE(policy.pinnedPublicKeys());
}

TEST_F(NKSecurityPolicyTest, PinningModePoliciesPinTheBundleCertificates) {
  testsupport::TempDir bundle;
  // Written in reverse order of name, beside a text file and a certificate in a subdirectory, to
  // show which files are pinned and in what order.
  testsupport::writeFile(bundle / "b.cer", certs().intermediateDer);
  testsupport::writeFile(bundle / "a.cer", certs().good.certificateDer);
  testsupport::writeFile(bundle / "notes.txt", "not pinned");
  testsupport::writeFile(bundle / "sub/c.cer", certs().authorityDer);
  plat::Bundle::setMainBundlePath(bundle.path());
  auto policy = NKSecurityPolicy::policyWithPinningMode(NKSSLPinningModeCertificate);
  // The path is cleared before the pins are compared, so the policy must have read the files while
  // it was being created.
  plat::Bundle::setMainBundlePath("");
  EXPECT_EQ(policy->pinnedCertificates(),
            (std::vector<std::string>{certs().good.certificateDer, certs().intermediateDer}));
  EXPECT_TRUE(policy->validatesDomainName());
  EXPECT_EQ(policy->SSLPinningMode(), NKSSLPinningModeCertificate);
}

}  // namespace
