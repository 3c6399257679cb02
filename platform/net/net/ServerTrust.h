#pragma once
// Server trust: a certificate chain a server presented for a host, and its
// evaluation against trusted anchors (OpenSSL).
//
// Certificates travel as DER bytes, leaf first. Evaluation builds a path
// from the leaf through the presented certificates to an anchor: the system's
// anchors (the default certificate store; tests replace them with their own
// authority through setSystemAnchorCertificates) or, once
// setAnchorCertificates was called, those anchors only. After an evaluation
// the certificates are the chain it built (leaf to anchor); before one, or
// when it could build none, the presented chain.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// A public key taken from a certificate or from an RSA key's DER bytes;
// equal keys compare equal.
class PublicKey {
 public:
  // Nullopt when the bytes are not a certificate with a readable key.
  static std::optional<PublicKey> fromCertificate(const std::string& der);
  // Nullopt when the bytes are not exactly one PKCS #1 RSAPublicKey.
  static std::optional<PublicKey> fromRSAPublicKeyDER(const std::string& der);
  friend bool operator==(const PublicKey& a, const PublicKey& b);

  // RSA only (other keys: 0 / nullopt / false).
  size_t blockSize() const;  // the modulus in bytes
  // The public operation without padding: signature^e mod n as a block of
  // blockSize() bytes. Nullopt when the input is not one block or not below
  // the modulus.
  std::optional<std::string> rawPublicOperation(const std::string& block) const;
  // A PKCS #1 v1.5 signature over a SHA-1 digest (20 bytes).
  bool verifySHA1PKCS1(const std::string& digest, const std::string& signature) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

class ServerTrust {
 public:
  enum class Policy {
    BasicX509,  // any purpose, any host
    SSLServer,  // a server certificate for the host set with setPolicy (none: any host)
  };

  ServerTrust(std::vector<std::string> derChain, std::string host);

  const std::string& host() const { return host_; }
  void setPolicy(Policy policy, std::optional<std::string> host = std::nullopt);
  // Only these anchors count from now on, roots or not.
  void setAnchorCertificates(std::vector<std::string> derAnchors);

  // True when a path to an anchor exists and satisfies the policy. A
  // certificate that cannot be read fails the evaluation.
  bool evaluate();

  size_t certificateCount() const { return chain().size(); }
  const std::string& certificateAtIndex(size_t index) const { return chain().at(index); }
  const std::vector<std::string>& presentedCertificates() const { return presented_; }

  // The anchors of every evaluation that sets none; nullopt returns to the
  // system's store. Tests set their own authority here.
  static void setSystemAnchorCertificates(std::optional<std::vector<std::string>> derAnchors);

 private:
  const std::vector<std::string>& chain() const { return built_.empty() ? presented_ : built_; }

  std::vector<std::string> presented_;
  std::vector<std::string> built_;
  std::string host_;
  Policy policy_ = Policy::SSLServer;
  std::optional<std::string> policyHost_;
  std::optional<std::vector<std::string>> anchors_;
};

}  // namespace plat
