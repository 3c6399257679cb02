#pragma once
// Another program that takes x-callback-url requests, named by its URL
// scheme; requests to it go through a manager (the shared one unless set).
// Made through its factories (requests hold it shared). Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/iac/XCURequest.h"

class XCUManager;

class XCUClient : public std::enable_shared_from_this<XCUClient> {
 public:
  explicit XCUClient(std::string URLScheme = {}) : URLScheme_(std::move(URLScheme)) {}
  virtual ~XCUClient() = default;

  // A client without a scheme, and one for a scheme.
  static std::shared_ptr<XCUClient> client();
  static std::shared_ptr<XCUClient> clientWithURLScheme(std::string URLScheme);

  // The target's scheme, without "://".
  const std::string& URLScheme() const { return URLScheme_; }
  void setURLScheme(std::string scheme) { URLScheme_ = std::move(scheme); }
  // Not owned; the shared manager is used while none is set (or it is gone).
  std::shared_ptr<XCUManager> manager() const { return manager_.lock(); }
  void setManager(const std::shared_ptr<XCUManager>& manager) { manager_ = manager; }

  // Whether the URL opener can open "<scheme>://Test".
  bool isAppInstalled() const;

  // The code of an error response's "error-Code" text: its integer value.
  virtual int64_t NSErrorCodeForXCUErrorCode(std::string_view code) const;

  // Sends `action` with the parameters; the blocks hear the answer (a
  // request without them wants none).
  void performAction(std::string action, XCUParameters parameters = {}, XCURequest::SuccessBlock onSuccess = {},
                     XCURequest::ErrorBlock onFailure = {});

 private:
  std::string URLScheme_;
  std::weak_ptr<XCUManager> manager_;
};
