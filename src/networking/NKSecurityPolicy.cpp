/*
 * Judges a server's certificate chain in two stages: the system's evaluation, then a comparison
 * with the policy's pins as the mode asks. The pins come from the caller or from the bundle's .cer
 * files, which are read under a lock into a table shared by the whole process.
 * setPinnedCertificates derives the public keys in advance, so evaluation parses only the server's
 * certificates; it changes the trust object it is given but not the policy.
 */
#include "networking/NKSecurityPolicy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "foundation/Bundle.h"

namespace {

std::vector<std::string> certificateChain(const plat::ServerTrust& trust) {
  std::vector<std::string> chain;
  for (size_t i = 0; i < trust.certificateCount(); ++i) chain.push_back(trust.certificateAtIndex(i));
  return chain;
}

}  // namespace

const std::vector<std::string>& NKSecurityPolicy::defaultPinnedCertificates() {
  // Read once per bundle folder: the main bundle's folder can be replaced,
  // and a policy made afterwards must pin what that folder holds. Entries
  // are never removed, so the references handed out stay valid.
  static std::mutex lock;
  static auto* byFolder = new std::map<std::string, std::vector<std::string>>;  // lives until exit
  const std::string folder = plat::Bundle::mainBundle().bundlePath();
  // Held while the files are read, so threads asking for the same new folder wait and share one
  // result.
  std::lock_guard guard(lock);
  if (auto known = byFolder->find(folder); known != byFolder->end()) return known->second;
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // A folder that cannot be opened yields no entries instead of an exception, and the empty list
  // is then kept for it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && entry.path().extension() == ".cer") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order of the pins repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> found;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in) found.push_back(bytes.str());  // an unreadable file pins nothing
  }
  return byFolder->emplace(folder, std::move(found)).first->second;
}

std::shared_ptr<NKSecurityPolicy> NKSecurityPolicy::defaultPolicy() { return std::make_shared<NKSecurityPolicy>(); }

std::shared_ptr<NKSecurityPolicy> NKSecurityPolicy::policyWithPinningMode(NKSSLPinningMode mode) {
  auto policy = std::make_shared<NKSecurityPolicy>();
  policy->setSSLPinningMode(mode);
  policy->setValidatesDomainName(true);
  policy->setPinnedCertificates(defaultPinnedCertificates());
  return policy;
}

void NKSecurityPolicy::setPinnedCertificates(std::optional<std::vector<std::string>> certificates) {
  pinnedCertificates_ = std::move(certificates);
  if (!pinnedCertificates_) {
    pinnedPublicKeys_.reset();
    return;
  }
  // Can end up shorter than the certificate list, so the two cannot be paired by index.
  std::vector<plat::PublicKey> keys;
  for (const std::string& der : *pinnedCertificates_) {
    if (auto key = plat::PublicKey::fromCertificate(der)) keys.push_back(std::move(*key));
  }
  pinnedPublicKeys_ = std::move(keys);
}

bool NKSecurityPolicy::evaluateServerTrust(plat::ServerTrust& trust, const std::optional<std::string>& domain) const {
  if (validatesDomainName_) {
    trust.setPolicy(plat::ServerTrust::Policy::SSLServer, domain);
  } else {
    trust.setPolicy(plat::ServerTrust::Policy::BasicX509);
  }
  // evaluate() stands first so that it runs even when invalid certificates are allowed. With that
  // allowance a failed evaluation goes on to the switch, where mode None accepts it.
  if (!trust.evaluate() && !allowInvalidCertificates_) return false;
  const std::vector<std::string> chain = certificateChain(trust);

  switch (mode_) {
    case NKSSLPinningModeNone:
      return true;

    case NKSSLPinningModeCertificate: {
      // Only chains that end in a pinned certificate evaluate as trusted now.
      trust.setAnchorCertificates(pinnedCertificates_.value_or(std::vector<std::string>{}));
      // allowInvalidCertificates_ has no say here: a self-signed certificate may get past the
      // first evaluation through it, but must still evaluate against the pinned anchors.
      if (!trust.evaluate()) return false;
      if (!validatesCertificateChain_) return true;
      const std::vector<std::string> pinned = pinnedCertificates_.value_or(std::vector<std::string>{});
      // For a chain of leaf, intermediate and root with only the root pinned, this fails at the
      // leaf; with validatesCertificateChain_ off, the same chain has already been accepted above.
      return std::all_of(chain.begin(), chain.end(), [&](const std::string& certificate) {
        return std::find(pinned.begin(), pinned.end(), certificate) != pinned.end();
      });
    }

    case NKSSLPinningModePublicKey: {
      std::vector<plat::PublicKey> keys;
      for (const std::string& certificate : chain) {
        if (auto key = plat::PublicKey::fromCertificate(certificate)) keys.push_back(std::move(*key));
      }
      if (!validatesCertificateChain_ && !keys.empty()) keys.resize(1);
      const std::vector<plat::PublicKey> none;
      const std::vector<plat::PublicKey>& pinned = pinnedPublicKeys_ ? *pinnedPublicKeys_ : none;
      // Each certificate of the chain counts once, however often its key is
      // pinned: a key listed twice must not stand in for an unpinned one.
      const size_t matched = static_cast<size_t>(std::count_if(keys.begin(), keys.end(), [&](const plat::PublicKey& key) {
        return std::find(pinned.begin(), pinned.end(), key) != pinned.end();
      }));
      // Comparing with chain.size(), not keys.size(), makes a certificate with an unreadable key
      // fail the full check: three certificates with two readable, pinned keys give 2 against 3.
      // matched > 0 refuses an empty chain or an empty pin list.
      return matched > 0 && (!validatesCertificateChain_ || matched == chain.size());
    }
  }
  // Reached only by a mode number outside the three named ones.
  return false;
}
