#pragma once
// Authentication challenges put to a connection's delegate: a server's
// certificate chain to trust or not, or an HTTP login.
//
// The delegate answers once, on the loading thread, before its call
// returns; a challenge left unanswered is cancelled.

#include <memory>
#include <optional>
#include <string>

#include "net/ServerTrust.h"
#include "net/URLResponse.h"

namespace plat {

inline constexpr const char* kURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";

class URLCredential {
 public:
  URLCredential(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}
  // The credential that accepts a server's trust.
  static URLCredential forTrust(std::shared_ptr<ServerTrust> trust);

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

 private:
  URLCredential() = default;
  std::string user_;
  std::string password_;
  std::shared_ptr<ServerTrust> trust_;
};

struct URLProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;              // "http" or "https"
  std::string authenticationMethod;  // one of the kURLAuthenticationMethod… names
  std::string realm;
  std::shared_ptr<ServerTrust> serverTrust;  // for a server-trust challenge
};

class URLAuthenticationChallenge {
 public:
  enum class Disposition { Unanswered, UseCredential, ContinueWithoutCredential, Cancel };

  URLAuthenticationChallenge(URLProtectionSpace space, int previousFailureCount,
                             std::optional<URLResponse> failureResponse = std::nullopt)
      : space_(std::move(space)),
        previousFailureCount_(previousFailureCount),
        failureResponse_(std::move(failureResponse)) {}

  const URLProtectionSpace& protectionSpace() const { return space_; }
  int previousFailureCount() const { return previousFailureCount_; }
  const std::optional<URLResponse>& failureResponse() const { return failureResponse_; }

  // The answers; the first one counts.
  void useCredential(URLCredential credential);
  void continueWithoutCredential();
  void cancel();

  Disposition disposition() const { return disposition_; }
  const std::optional<URLCredential>& credential() const { return credential_; }

 private:
  void answer(Disposition disposition) {
    if (disposition_ == Disposition::Unanswered) disposition_ = disposition;
  }

  URLProtectionSpace space_;
  int previousFailureCount_;
  std::optional<URLResponse> failureResponse_;
  Disposition disposition_ = Disposition::Unanswered;
  std::optional<URLCredential> credential_;
};

}  // namespace plat
