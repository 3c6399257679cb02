#pragma once
// Certificates made at test time: an authority, an intermediate it signed,
// and three server identities for 127.0.0.1. Made once per process.

#include <string>
#include <vector>

namespace testsupport {

struct TestIdentity {
  std::string certificateDer;
  std::string certificatePem;
  std::string keyPem;
  // The PEM a server presents: its certificate, then the intermediate when
  // the intermediate signed it.
  std::string chainPem;
};

struct TestCertificates {
  std::string authorityDer;     // self-signed root
  std::string intermediateDer;  // signed by the root
  TestIdentity good;            // 127.0.0.1 and localhost, signed by the intermediate
  TestIdentity selfSigned;      // 127.0.0.1 and localhost, signed by itself
  TestIdentity otherHost;       // other.invalid only, signed by the intermediate

  static const TestCertificates& shared();
  // A server identity for the given host names (DNS names, or IP
  // addresses written as such), signed by the intermediate; made once per
  // set of names.
  static TestIdentity leafFor(const std::vector<std::string>& names);
};

}  // namespace testsupport
