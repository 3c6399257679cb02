/*
 * Records a delegate's single answer to a login or server-trust challenge and builds the Error
 * values that failed loads report. The first answer moves the disposition off Unanswered; later
 * ones are ignored, credential included.
 */
#include "net/URLAuthenticationChallenge.h"

#include "net/URLError.h"

namespace plat {

URLCredential URLCredential::forTrust(std::shared_ptr<ServerTrust> trust) {
  URLCredential credential;
  credential.trust_ = std::move(trust);
  return credential;
}

void URLAuthenticationChallenge::useCredential(URLCredential credential) {
  if (disposition_ != Disposition::Unanswered) return;
  disposition_ = Disposition::UseCredential;
  credential_ = std::move(credential);
}

void URLAuthenticationChallenge::continueWithoutCredential() { answer(Disposition::ContinueWithoutCredential); }

void URLAuthenticationChallenge::cancel() { answer(Disposition::Cancel); }

Error makeURLError(int64_t code, const std::string& url, const std::string& description) {
  Value::Dictionary info{{kErrorDescriptionKey, description}};
  // An empty URL leaves the key out rather than storing an empty string.
  if (!url.empty()) info.emplace(kURLErrorFailingURLErrorKey, url);
  return Error(kURLErrorDomain, code, Value(std::move(info)));
}

}  // namespace plat
