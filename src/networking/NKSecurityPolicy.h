#pragma once
// Decides whether to trust the certificate chain a server presents for a
// host: by the system's evaluation alone, or pinned to certificates or
// public keys the application carries ("*.cer" files, DER, at the top of
// the main bundle).
//
// The host name is checked by default; validatesDomainName can turn that
// off. Fields are set before the policy is shared; evaluation keeps no state
// in the policy, so one policy serves every operation of a manager.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/ServerTrust.h"

enum NKSSLPinningMode : unsigned {
  NKSSLPinningModeNone = 0,
  NKSSLPinningModePublicKey = 1,
  NKSSLPinningModeCertificate = 2,
};

class NKSecurityPolicy {
 public:
  // The "*.cer" files of the main bundle's top directory in name order,
  // read once per bundle folder.
  static const std::vector<std::string>& defaultPinnedCertificates();
  static std::shared_ptr<NKSecurityPolicy> defaultPolicy();
  // Pinned to the bundle's certificates, checking the host.
  static std::shared_ptr<NKSecurityPolicy> policyWithPinningMode(NKSSLPinningMode mode);

  NKSecurityPolicy() = default;

  // With pinning: every certificate of the chain (or its key) must be
  // pinned; when false the chain need only evaluate against the pinned
  // anchors (certificate mode), or its first key be pinned (key mode).
  bool validatesCertificateChain() const { return validatesCertificateChain_; }
  void setValidatesCertificateChain(bool on) { validatesCertificateChain_ = on; }
  // Accept a chain the system does not trust, as far as pinning allows.
  bool allowInvalidCertificates() const { return allowInvalidCertificates_; }
  void setAllowInvalidCertificates(bool on) { allowInvalidCertificates_ = on; }
  // Evaluate for the requested host (as an SSL server) rather than for any use.
  bool validatesDomainName() const { return validatesDomainName_; }
  void setValidatesDomainName(bool on) { validatesDomainName_ = on; }
  NKSSLPinningMode SSLPinningMode() const { return mode_; }
  void setSSLPinningMode(NKSSLPinningMode mode) { mode_ = mode; }

  // DER certificates; setting them derives pinnedPublicKeys (certificates
  // whose key cannot be read contribute none).
  const std::optional<std::vector<std::string>>& pinnedCertificates() const { return pinnedCertificates_; }
  void setPinnedCertificates(std::optional<std::vector<std::string>> certificates);
  const std::optional<std::vector<plat::PublicKey>>& pinnedPublicKeys() const { return pinnedPublicKeys_; }

  // True to trust the chain for the domain (nullopt: any host name).
  bool evaluateServerTrust(plat::ServerTrust& trust, const std::optional<std::string>& domain) const;
  bool evaluateServerTrust(plat::ServerTrust& trust) const { return evaluateServerTrust(trust, std::nullopt); }

 private:
  bool validatesCertificateChain_ = true;
  bool allowInvalidCertificates_ = false;
  bool validatesDomainName_ = true;
  NKSSLPinningMode mode_ = NKSSLPinningModeNone;
  std::optional<std::vector<std::string>> pinnedCertificates_;
  std::optional<std::vector<plat::PublicKey>> pinnedPublicKeys_;
};
