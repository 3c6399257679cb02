#pragma once
// The mailing-list service's client: one call of the service's API (a
// method name and a dictionary of parameters) POSTed to the data centre
// the API key names, its raw reply handed to the delegate. The client never
// judges a reply: any status, and a body carrying the service's error
// object, reach mkRequestSucceeded; only a failed connection is a failure.
//
// The key is 32 hexadecimal digits, a hyphen and the data centre ("us2");
// the base URL becomes "https://<dc>.<API host>/1.3/?method=". A data
// centre is a host label only when it is letters and digits: any other
// (a key such as "…-evil.example/x#") keeps the base URL as it was, so the
// key never travels to a host it names itself.
//
// The body is the compact JSON of the parameters with "apikey" (a
// parameter "apikey" replaces the key), percent-escaped, sent without a
// field name. A new call, cancel() or the client's end stops the call in
// flight without a word to the delegate.
//
// Main thread only; the delegate is not owned.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "services/social/KOVConnection.h"

class MaildrumKit;

class MaildrumKitDelegate {
 public:
  virtual ~MaildrumKitDelegate() = default;
  virtual void mkRequestSucceeded(MaildrumKit&) {}
  // A failed connection. Unless overridden it is handed on to the
  // one-argument form, which hears the error alone.
  virtual void mkRequestFailedAndError(MaildrumKit& kit, const plat::Error& error);
  virtual void mkRequestFailed(const plat::Error&) {}
};

class MaildrumKit : private KOVConnectionDelegate {
 public:
  // The service's hosts (a host may carry ":port"). The API host is
  // prefixed with the key's data centre; the login host serves the
  // authorisation, token and metadata pages; the wait host the default
  // address the login returns to.
  static std::string apiHost();
  static void setApiHost(std::string host);
  static std::string loginHost();
  static void setLoginHost(std::string host);
  static std::string waitHost();
  static void setWaitHost(std::string host);

  // Seconds every call may take; 10 until changed.
  static unsigned timeout();
  static void setTimeout(unsigned seconds);

  MaildrumKit(MaildrumKitDelegate* delegate, std::string apiKey);
  ~MaildrumKit() override;
  MaildrumKit(const MaildrumKit&) = delete;
  MaildrumKit& operator=(const MaildrumKit&) = delete;

  MaildrumKitDelegate* delegate() const { return delegate_; }
  void setDelegate(MaildrumKitDelegate* delegate) { delegate_ = delegate; }
  const std::string& apiKey() const { return apiKey_; }
  // Stores the key and, when it names a usable data centre, its base URL.
  void setApiKey(std::string key);
  const std::string& apiUrl() const { return apiUrl_; }
  void setApiUrl(std::string url) { apiUrl_ = std::move(url); }
  // Free for the caller; the call does not use it.
  const plat::Value& userInfo() const { return userInfo_; }
  void setUserInfo(plat::Value info) { userInfo_ = std::move(info); }

  // Results of the last call.
  const std::string& responseString() const { return responseString_; }
  int64_t responseStatusCode() const { return responseStatusCode_; }
  const std::optional<plat::Error>& error() const { return error_; }
  bool isCalling() const { return connection_ != nullptr; }

  // Starts a call, ending the one in flight.
  void callApiMethod(const std::string& method, const plat::Value& params);
  void cancel();
  void cleanup();

  // The body of a call with these parameters.
  std::string encodeRequestParams(const plat::Value& params) const;
  // Percent-escapes the UTF-8 bytes of all but ASCII letters, digits and "-_.~".
  static std::string encodeString(std::string_view text);
  // The data centre a key names (its second "-" part) when that is a host
  // label of letters and digits only.
  static std::optional<std::string> dataCentreOfKey(std::string_view key);
  static bool isDataCentre(std::string_view name);

  static constexpr const char* kDefaultApiHost = "api.maildrum.invalid";
  static constexpr const char* kDefaultLoginHost = "login.maildrum.invalid";
  static constexpr const char* kDefaultWaitHost = "wait.maildrum.invalid";

 private:
  void notifyDelegateOfSuccess();
  void notifyDelegateOfError(const plat::Error& error);
  void connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse& response) override;
  void connectionDidReceiveData(KOVConnection&, const std::string& bytes) override;
  void connectionDidFinishLoading(KOVConnection&) override;
  void connectionDidFailWithError(KOVConnection&, const plat::Error& error) override;

  MaildrumKitDelegate* delegate_ = nullptr;
  std::string apiKey_, apiUrl_;
  plat::Value userInfo_;
  std::unique_ptr<KOVConnection> connection_;
  std::string responseData_, responseString_;
  int64_t responseStatusCode_ = 0;
  std::optional<plat::Error> error_;
};
