/*
 * Checks a server's certificate chain with OpenSSL and works with public keys taken from
 * certificates or RSA DER. An evaluation parses the presented certificates, fills a fresh store
 * with anchors, applies the policy, then builds and verifies a path, whose certificates stand in
 * for the presented ones only on success. Policy and anchors are read while evaluate runs, so they
 * must be set before it. The replacement for the system's anchors is shared by the whole process
 * behind a mutex; a ServerTrust's own state has no lock.
 */
#include "net/ServerTrust.h"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace plat {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves bytes past what it read, so comparing it with the end of der shows whether
// anything is left over.
X509Ptr parse(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  // Trailing bytes mean the data is not one certificate.
  if (certificate && bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(certificate);
    return nullptr;
  }
  return X509Ptr(certificate);
}

std::string toDer(X509* certificate) {
  // The first call, without output, only measures. The second advances the pointer it is given,
  // hence the separate out variable.
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(certificate, &out);
  return der;
}

std::mutex& anchorsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::vector<std::string>>& systemAnchors() {  // guarded by anchorsMutex()
  static std::optional<std::vector<std::string>> anchors;
  return anchors;
}

bool isIPAddress(const std::string& host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  if (!address) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

}  // namespace

std::optional<PublicKey> PublicKey::fromCertificate(const std::string& der) {
  X509Ptr certificate = parse(der);
  if (!certificate) return std::nullopt;
  EVP_PKEY* key = X509_get_pubkey(certificate.get());
  if (!key) return std::nullopt;
  PublicKey result;
  result.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  return result;
}

std::optional<PublicKey> PublicKey::fromRSAPublicKeyDER(const std::string& der) {
  if (der.empty()) return std::nullopt;
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  size_t left = der.size();
  // The decoder lowers left by the bytes it consumes, so zero afterwards means the input was used
  // up.
  bool decoded = OSSL_DECODER_from_data(decoder, &bytes, &left) == 1;
  OSSL_DECODER_CTX_free(decoder);
  // Trailing bytes mean the data is not one key.
  if (!decoded || !key || left != 0) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  PublicKey result;
  result.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  return result;
}

namespace {

// Gives a borrowed pointer, or null for an empty or non-RSA key, which the RSA methods turn into
// 0, nullopt or false.
EVP_PKEY* rsaKey(const std::shared_ptr<void>& key) {
  auto* pkey = static_cast<EVP_PKEY*>(key.get());
  return pkey && EVP_PKEY_is_a(pkey, "RSA") ? pkey : nullptr;
}

struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

}  // namespace

size_t PublicKey::blockSize() const {
  EVP_PKEY* key = rsaKey(key_);
  return key ? static_cast<size_t>(EVP_PKEY_get_size(key)) : 0;
}

std::optional<std::string> PublicKey::rawPublicOperation(const std::string& block) const {
  EVP_PKEY* key = rsaKey(key_);
  if (!key || block.size() != blockSize()) return std::nullopt;
  PKeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1)
    return std::nullopt;
  std::string out(block.size(), '\0');
  size_t outLength = out.size();
  if (EVP_PKEY_verify_recover(context.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                              reinterpret_cast<const unsigned char*>(block.data()), block.size()) != 1)
    return std::nullopt;
  // Without padding the result is the whole block, leading zeros included.
  if (outLength != out.size()) return std::nullopt;
  return out;
}

bool PublicKey::verifySHA1PKCS1(const std::string& digest, const std::string& signature) const {
  EVP_PKEY* key = rsaKey(key_);
  if (!key || digest.size() != 20) return false;
  PKeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) != 1)
    return false;
  // Errors can come back as negative numbers, so only 1 counts as a valid signature.
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

bool operator==(const PublicKey& a, const PublicKey& b) {
  // EVP_PKEY_eq gives a negative value for differing key types; comparing with 1 makes those
  // unequal.
  return EVP_PKEY_eq(static_cast<const EVP_PKEY*>(a.key_.get()), static_cast<const EVP_PKEY*>(b.key_.get())) == 1;
}

// The parameter host is already moved from when policyHost_ is set, so that copies host_, which is
// declared earlier and thus initialised first.
ServerTrust::ServerTrust(std::vector<std::string> derChain, std::string host)
    : presented_(std::move(derChain)), host_(std::move(host)), policyHost_(host_) {}

void ServerTrust::setPolicy(Policy policy, std::optional<std::string> host) {
  policy_ = policy;
  // Leaving out the host also clears the one taken from the constructor, while host() still gives
  // the original.
  policyHost_ = std::move(host);
}

void ServerTrust::setAnchorCertificates(std::vector<std::string> derAnchors) { anchors_ = std::move(derAnchors); }

void ServerTrust::setSystemAnchorCertificates(std::optional<std::vector<std::string>> derAnchors) {
  std::lock_guard lock(anchorsMutex());
  systemAnchors() = std::move(derAnchors);
}

bool ServerTrust::evaluate() {
  // Dropping the earlier result first makes every early return fall back to the presented chain.
  built_.clear();
  if (presented_.empty()) return false;
  std::vector<X509Ptr> parsed;
  for (const std::string& der : presented_) {
    parsed.push_back(parse(der));
    if (!parsed.back()) return false;
  }

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  // The stack only borrows its certificates: sk_X509_free releases the stack alone, and parsed,
  // declared earlier, outlives it.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); });
  if (!store || !untrusted) return false;
  std::vector<std::string> anchors;
  bool ownAnchors = false;
  if (anchors_) {
    anchors = *anchors_;
    ownAnchors = true;
  } else {
    // Copied under the lock, so the parsing below works on a stable list even if another thread
    // replaces the anchors.
    std::lock_guard lock(anchorsMutex());
    if (const auto& system = systemAnchors()) {
      anchors = *system;
      ownAnchors = true;
    }
  }
  // Own anchors replace the default store rather than add to it, so an empty list trusts nothing.
  // Unreadable anchors are skipped; the store takes its own reference to the others.
  if (ownAnchors) {
    for (const std::string& der : anchors) {
      X509Ptr anchor = parse(der);
      if (anchor) X509_STORE_add_cert(store.get(), anchor.get());
    }
  } else if (X509_STORE_set_default_paths(store.get()) != 1) {
    return false;
  }
  // The leaf, parsed[0], is handed to the context as the certificate to verify; the rest only help
  // to build the path and are not trusted by being here.
  for (size_t i = 1; i < parsed.size(); ++i) sk_X509_push(untrusted.get(), parsed[i].get());

  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), parsed[0].get(), untrusted.get()) != 1) return false;
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  // Anchors set for this trust count as trusted whether or not they are
  // roots, so a pinned intermediate or leaf ends a chain.
  if (anchors_) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  if (policy_ == Policy::SSLServer) {
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    if (policyHost_ && !policyHost_->empty()) {
      // Addresses are matched against a certificate's IP entries and names against its DNS names,
      // so each needs its own check.
      if (isIPAddress(*policyHost_)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, policyHost_->c_str());
      } else {
        X509_VERIFY_PARAM_set1_host(parameters, policyHost_->c_str(), policyHost_->size());
      }
    }
  }
  const bool trusted = X509_verify_cert(context.get()) == 1;
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get())) {
    for (int i = 0; i < sk_X509_num(chain); ++i) built_.push_back(toDer(sk_X509_value(chain, i)));
  }
  // OpenSSL can leave a partial chain after a failure; clearing it makes the accessors return the
  // presented certificates.
  if (!trusted) built_.clear();
  return trusted;
}

}  // namespace plat
