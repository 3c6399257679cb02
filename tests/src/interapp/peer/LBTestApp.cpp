// An app with the inter-app audio controller for the tests of two
// programs: the ports "Zelvo Output" and "Zelvo Input" and one trigger,
// "Tap" (numeric identifier 7), whose action counts the presses.
//
//   linkbus_test_app NAME
//
// It prints "ready PORT" once listening and then follows commands on
// standard input, one per line:
//   sees NAME      "yes" once the app NAME is announced, else "no"
//   presses        "presses N", the times another app pressed "Tap"
//   state N        sets the state of "Tap" ("ok"), which the other apps hear
//   connected      "yes" while a hub's connection graph connects the app
//   sources        "sources" and the names of the apps whose output feeds
//                  "Zelvo Input", in order
//   counts         "registry R present P peers C": the apps the registry
//                  holds, those of them present, and the controller's peers
//                  (those whose icon still loads included)
//   quit
// The application home comes from ZELVO_HOME.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "TestPeerCommands.h"

namespace {

constexpr uint32_t kTapIdentifier = 7;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
    return 2;
  }
  auto controller = LBLinkbusController::create("zel.linkbus://", {}, argv[1]);
  if (!controller) return 1;
  controller->addOutputPortNamed("Zelvo Output", "Zelvo Output");
  controller->addInputPortNamed("Zelvo Input", "Zelvo Input");
  int presses = 0;
  auto tap = LBTrigger::triggerWithTitle("Tap", {}, [&presses](LBTrigger&, const std::vector<LBPort*>&) { ++presses; });
  tap->setNumericIdentifier(kTapIdentifier);
  controller->addTrigger(tap);
  std::printf("ready %d\n", controller->localEndpoint().socketPort());
  std::fflush(stdout);

  followCommands([&](const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") return false;
    if (command == "sees") {
      std::string name;
      words >> name;
      bool seen = false;
      for (const auto& peer : controller->peers())
        seen = seen || (peer->name() == name && (peer->state() & LBPeer::kStateAppeared));
      std::printf("%s\n", seen ? "yes" : "no");
    } else if (command == "counts") {
      const auto peers = controller->registry().peers();
      size_t present = 0;
      for (const auto& peer : peers) present += peer->present();
      std::printf("registry %zu present %zu peers %zu\n", peers.size(), present,
                  controller->peers().size() + controller->initializingPeers().size());
    } else if (command == "connected") {
      std::printf("%s\n", controller->connected() ? "yes" : "no");
    } else if (command == "sources") {
      std::string names = "sources";
      for (const auto& source : controller->inputPortNamed("Zelvo Input")->sources())
        names += " " + (source->peer() ? source->peer()->name() : std::string("?"));
      std::printf("%s\n", names.c_str());
    } else if (command == "presses") {
      std::printf("presses %d\n", presses);
    } else if (command == "state") {
      int32_t state = 0;
      words >> state;
      tap->setState(state);
      std::printf("ok\n");
    } else {
      std::printf("unknown\n");
    }
    std::fflush(stdout);
    return true;
  });
  controller.reset();
  return 0;
}
