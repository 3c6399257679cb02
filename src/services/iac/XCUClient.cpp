/*
 * Packs an action, its parameters and the two answer blocks into a request and hands it to a
 * manager, which builds the URL and later matches the answer to the request.
 */
#include "services/iac/XCUClient.h"

#include "foundation/URLOpener.h"
#include "services/iac/XCUExtensions.h"
#include "services/iac/XCUManager.h"

std::shared_ptr<XCUClient> XCUClient::client() { return std::make_shared<XCUClient>(); }

std::shared_ptr<XCUClient> XCUClient::clientWithURLScheme(std::string URLScheme) {
  return std::make_shared<XCUClient>(std::move(URLScheme));
}

bool XCUClient::isAppInstalled() const { return plat::URLOpener::shared().canOpenURL(URLScheme_ + "://Test"); }

int64_t XCUClient::NSErrorCodeForXCUErrorCode(std::string_view code) const {
  return XCUExtensions::integerValue(code);
}

void XCUClient::performAction(std::string action, XCUParameters parameters, XCURequest::SuccessBlock onSuccess,
                              XCURequest::ErrorBlock onFailure) {
  auto request = std::make_shared<XCURequest>();
  // Needs a client already owned by a shared_ptr; one built on the stack makes shared_from_this
  // throw.
  request->setClient(shared_from_this());
  request->setAction(std::move(action));
  request->setParameters(std::move(parameters));
  request->setSuccessCalback(std::move(onSuccess));
  request->setErrorCalback(std::move(onFailure));
  // Locked once, so the manager cannot go away between the check and the send.
  const std::shared_ptr<XCUManager> manager = manager_.lock();
  (manager ? *manager : XCUManager::sharedManager()).sendXCURequest(request);
}
