// Incoming x-callback-urls: the input is a URL handed to a manager with
// callback scheme "cb", as the desktop would hand it over. The manager has
// handlers for "add" (answers with the parameters it got) and "fail"
// (answers with an error), a delegate that takes "ping" (and cancels), and
// one request pending under the id "FUZZ" with both blocks. The opener is
// scripted: every scheme is installed and nothing leaves the process.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "foundation/URLOpener.h"
#include "services/iac/XCUClient.h"
#include "services/iac/XCUManager.h"
#include "services/iac/XCURequest.h"

namespace {

int opened = 0;

struct Delegate : XCUDelegate {
  bool supportsXCUAction(const std::string& action) override { return action == "ping"; }
  void performXCUAction(const std::string&, const XCUParameters& params, XCUSuccessBlock onSuccess,
                        XCUFailureBlock) override {
    onSuccess(params, true);
  }
};

std::shared_ptr<XCUManager>& manager() {
  static auto made = std::make_shared<XCUManager>();
  return made;
}

void sendPendingRequest() {
  auto request = std::make_shared<XCURequest>();
  request->setRequestID("FUZZ");
  request->setClient(XCUClient::clientWithURLScheme("target"));
  request->setAction("go");
  request->setSuccessCalback([](const std::optional<XCUParameters>&) {});
  request->setErrorCalback([](const plat::Error& error) { (void)error.localizedDescription(); });
  manager()->sendXCURequest(request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                        [](const std::string&) {
                                          ++opened;
                                          return true;
                                        }});
  static auto delegate = std::make_shared<Delegate>();
  XCUManager& m = *manager();
  m.setCallbackURLScheme("cb");
  m.setDelegate(delegate);
  m.handleAction("add", [](const XCUParameters& params, XCUSuccessBlock onSuccess, XCUFailureBlock) {
    onSuccess(params, false);
  });
  m.handleAction("fail", [](const XCUParameters&, XCUSuccessBlock, XCUFailureBlock onFailure) {
    onFailure(plat::Error("org.example.fuzz", 7));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  if (manager()->sessions().empty()) sendPendingRequest();
  opened = 0;
  const bool handled = manager()->handleOpenURL(fuzzsupport::bytesOf(data, size));
  // A URL that is not taken is answered nowhere; one that is opens at most
  // one callback URL.
  if ((!handled && opened != 0) || opened > 1) __builtin_trap();
  return 0;
}
