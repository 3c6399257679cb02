// Messages from another app to the inter-app controller as a whole: the
// input as one message from a known app, checked as the listener thread
// checks it and then carried out on the main loop (picture requests,
// trigger activations and updates, app-switch requests, graphs).
#include <unistd.h>

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "discovery/ScriptedServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPeer.h"
#include "interapp/LBTrigger.h"
#include "ui/UIApplication.h"

namespace {

std::unique_ptr<LBLinkbusController> gController;
std::shared_ptr<LBPeer> gSender;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  // Nothing is published, and no URL leaves the process.
  plat::ServiceDiscovery::setShared(std::make_shared<plat::ScriptedServiceDiscovery>());
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; }, [](const std::string&) { return true; }});
  plat::UIApplication::sharedApplication().becomeActive();
  gController = LBLinkbusController::create("zel.linkbus://", {}, "fuzz-dispatch-" + std::to_string(::getpid()));
  for (uint32_t identifier : {1u, 5u}) {
    auto trigger = LBTrigger::triggerWithTitle("T", {}, [](LBTrigger& t, const std::vector<LBPort*>&) {
      t.setState(t.state() == 0 ? 1 : 0);
    });
    trigger->setNumericIdentifier(identifier);
    gController->addTrigger(trigger);
  }
  gSender = LBPeer::localStandInPeerWithName("Fuzzed", "fuzzed.app://");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gController) return 0;
  gController->handleMessage(std::span<const uint8_t>(data, size), *gSender);
  plat::RunLoop::main().runFor(0);
  return 0;
}
