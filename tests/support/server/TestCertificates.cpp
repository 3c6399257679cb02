/*
 * Builds a small certificate hierarchy in memory with OpenSSL and hands it out as DER and PEM
 * strings. A root signs an intermediate, which signs the server leaves; one further leaf signs
 * itself. The fixed set is built on first use and cached, and that build also fills a process-wide
 * issuer holding the intermediate's key and certificate. Later leaves are signed with that issuer,
 * so the fixed set has to exist before one is requested.
 */
#include "testsupport/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a failed OpenSSL step into a std::runtime_error naming the step, so a broken setup
// surfaces as an exception.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  return key;
}

// A certificate for `key` named `name`, signed by the issuer (itself when null).
Certificate makeCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                            const char* altNames, long serial) {
  Certificate certificate(X509_new(), X509_free);
  X509* x = certificate.get();
  // Versions are stored counting from zero, so 2 means X.509 v3, the version that allows the
  // extensions added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Validity starts an hour in the past, so a slightly late clock still accepts the certificate,
  // and ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // The subject must be filled in by now: a self-signed certificate copies its own as the issuer
  // name.
  X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
  X509V3_CTX context;
  // The extension builder takes the subject's public key for "hash" and the issuer's key
  // identifier for "keyid" from this context, so the key is set beforehand.
  X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE"},
      {NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature"},
      {NID_subject_key_identifier, "hash"},
  };
  if (issuer) extensions.push_back({NID_authority_key_identifier, "keyid"});
  if (!authority) extensions.push_back({NID_ext_key_usage, "serverAuth"});
  if (altNames) extensions.push_back({NID_subject_alt_name, altNames});
  for (auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers the names, dates and extensions; a later
  // change would invalidate it.
  check(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return certificate;
}

std::string der(X509* x) {
  int length = i2d_X509(x, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  // i2d_X509 advances the pointer it is given past the bytes written, hence a separate variable.
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  i2d_X509(x, &out);
  return bytes;
}

std::string pemOf(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

TestIdentity identity(X509* certificate, EVP_PKEY* key, X509* intermediate) {
  TestIdentity result;
  result.certificateDer = der(certificate);
  result.certificatePem = pemOf(certificate);
  result.keyPem = pemOf(key);
  result.chainPem = result.certificatePem + (intermediate ? pemOf(intermediate) : std::string());
  return result;
}

// The intermediate's key and certificate, kept to issue leaves later.
struct Issuer {
  Key key{nullptr, EVP_PKEY_free};
  Certificate certificate{nullptr, X509_free};
};

// Allocated once and never deleted, so it stays usable even while other statics are destroyed at
// exit. Both members are null until make() fills them.
Issuer& intermediateIssuer() {
  static Issuer* issuer = new Issuer();
  return *issuer;
}

TestCertificates make() {
  TestCertificates made;
  Key rootKey = newKey();
  Certificate root = makeCertificate(rootKey.get(), "Zelvo Test Root", nullptr, nullptr, true, nullptr, 1);
  Key& intermediateKey = intermediateIssuer().key;
  intermediateKey = newKey();
  Certificate& intermediate = intermediateIssuer().certificate;
  intermediate =
      makeCertificate(intermediateKey.get(), "Zelvo Test Intermediate", root.get(), rootKey.get(), true, nullptr, 2);
  const char* loopback = "IP:127.0.0.1,DNS:localhost";
  Key goodKey = newKey();
  Certificate good =
      makeCertificate(goodKey.get(), "127.0.0.1", intermediate.get(), intermediateKey.get(), false, loopback, 3);
  Key selfKey = newKey();
  Certificate self = makeCertificate(selfKey.get(), "127.0.0.1", nullptr, nullptr, false, loopback, 4);
  Key otherKey = newKey();
  Certificate other = makeCertificate(otherKey.get(), "other.invalid", intermediate.get(), intermediateKey.get(),
                                      false, "DNS:other.invalid", 5);
  made.authorityDer = der(root.get());
  made.intermediateDer = der(intermediate.get());
  made.good = identity(good.get(), goodKey.get(), intermediate.get());
  made.selfSigned = identity(self.get(), selfKey.get(), nullptr);
  made.otherHost = identity(other.get(), otherKey.get(), intermediate.get());
  return made;
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  // Concurrent first callers wait for one make(); if it throws, the next call tries again.
  static const TestCertificates certificates = make();
  return certificates;
}

TestIdentity TestCertificates::leafFor(const std::vector<std::string>& names) {
  shared();  // the intermediate exists from here on
  static std::mutex mutex;
  // Keyed by the list as given, so the same names in another order get their own certificate.
  static std::map<std::vector<std::string>, TestIdentity> made;
  static long serial = 100;
  // Guards both the map and the serial counter, and is held while a leaf is made, so equal
  // requests cannot create two.
  std::lock_guard guard(mutex);
  if (auto it = made.find(names); it != made.end()) return it->second;
  std::string altNames;
  for (const std::string& name : names) {
    const bool address = name.find_first_not_of("0123456789.:") == std::string::npos;
    altNames += (altNames.empty() ? "" : ",") + std::string(address ? "IP:" : "DNS:") + name;
  }
  Issuer& issuer = intermediateIssuer();
  Key key = newKey();
  // An empty list yields the common name "unnamed" and no alternative names. Serials here start at
  // 101, clear of the 1 to 5 used by make().
  Certificate leaf = makeCertificate(key.get(), names.empty() ? "unnamed" : names.front().c_str(),
                                     issuer.certificate.get(), issuer.key.get(), false,
                                     altNames.empty() ? nullptr : altNames.c_str(), ++serial);
  return made[names] = identity(leaf.get(), key.get(), issuer.certificate.get());
}

}  // namespace testsupport
