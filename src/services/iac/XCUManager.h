#pragma once
// Both sides of x-callback-url requests between programs.
//
// Calling: sendXCURequest opens "<scheme>://x-callback-url/<action>?…" in
// the target with "x-source" (our display name) and, when callbackURLScheme
// is set, the "x-success", "x-cancel" and "x-error" URLs its blocks want;
// those URLs name the request ("XCURequestID") and the kind of answer
// ("XCUResponseType": 0 success, 1 error, 2 cancel), and handleOpenURL
// routes them back to the request's blocks.
//
// Called: handleOpenURL runs the handler registered for an incoming action
// (else asks the delegate) with blocks that open the caller's callback URLs
// with the results; an action nobody takes is answered on "x-error" with
// code 2.
//
// URLs go out through plat::URLOpener. Main thread only. Nothing on this
// system hands incoming URLs to handleOpenURL: the program registers no
// scheme with the desktop.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "services/iac/XCUParameters.h"

class XCURequest;

// Error domains: errors the manager finds, and the default of error
// responses that name none.
inline constexpr const char* XCUManagerErrorDomainName = "com.quorvel.xcallbackurl.manager";
inline constexpr const char* XCUClientErrorDomainName = "com.quorvel.xcallbackurl.client";
// Manager error codes.
inline constexpr int64_t kXCUErrorAppNotInstalled = 1;
inline constexpr int64_t kXCUErrorActionNotSupported = 2;

// The blocks an incoming action is answered through: the result (opened on
// "x-success", or "x-cancel" when cancelled), or an error (on "x-error").
using XCUSuccessBlock = std::function<void(const XCUParameters& result, bool cancelled)>;
using XCUFailureBlock = std::function<void(const plat::Error& error)>;
using XCUActionHandler =
    std::function<void(const XCUParameters& parameters, XCUSuccessBlock onSuccess, XCUFailureBlock onFailure)>;

class XCUDelegate {
 public:
  virtual ~XCUDelegate() = default;
  virtual bool supportsXCUAction(const std::string& action) = 0;
  virtual void performXCUAction(const std::string& action, const XCUParameters& parameters, XCUSuccessBlock onSuccess,
                                XCUFailureBlock onFailure) = 0;
};

class XCUManager {
 public:
  XCUManager();
  ~XCUManager();
  XCUManager(const XCUManager&) = delete;
  XCUManager& operator=(const XCUManager&) = delete;

  // The one shared manager, made on first use; it lives until the process
  // ends.
  static XCUManager& sharedManager();

  // Requests sent and not answered yet, by id.
  const std::map<std::string, std::shared_ptr<XCURequest>>& sessions() const { return sessions_; }
  // Handlers of incoming actions, by name.
  const std::map<std::string, XCUActionHandler>& actions() const { return actions_; }
  // Not owned.
  std::shared_ptr<XCUDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<XCUDelegate>& delegate) { delegate_ = delegate; }
  // Our own scheme, which incoming URLs use; empty: none come.
  const std::string& callbackURLScheme() const { return callbackURLScheme_; }
  void setCallbackURLScheme(std::string scheme) { callbackURLScheme_ = std::move(scheme); }

  // Registers the handler of an incoming action, replacing an earlier one.
  void handleAction(std::string action, XCUActionHandler handler);

  // Sends the request: a target that is not installed gets nothing and the
  // error block (if any) code 1; else the request is kept in sessions and
  // its URL opened.
  void sendXCURequest(const std::shared_ptr<XCURequest>& request);

  // Takes an URL of our callback scheme with host "x-callback-url": an
  // answer to a pending request, or an incoming action. False when the URL
  // is not ours, answers no pending request or has an unknown response
  // type, or names an action nobody takes without an "x-error" to tell.
  bool handleOpenURL(std::string_view url);

  // The entries whose keys start with neither "x-" nor "XCU", and
  // "x-source".
  static XCUParameters removeProtocolParamsFromDictionary(const XCUParameters& parameters);

  // The main bundle's display name (localized first); the bundle name, else
  // its identifier, when it has none.
  static std::string localizedAppName();

 private:
  bool handleResponse(const XCUParameters& parameters, const XCUParameters& actionParameters);
  bool handleIncomingAction(const std::string& action, const XCUParameters& parameters,
                            const XCUParameters& actionParameters);

  std::map<std::string, std::shared_ptr<XCURequest>> sessions_;
  std::map<std::string, XCUActionHandler> actions_;
  std::weak_ptr<XCUDelegate> delegate_;
  std::string callbackURLScheme_;
};
