// zelvo-hub: the hub of inter-app audio for developers. It joins the Data
// Bus as "Linkbus", waits for the apps it names and sends them signed
// connection graphs, printing each acknowledgement ("NAME: status N"); an
// app that answers 4 (it has not seen every app yet) is sent it again.
// Apps drop the connections of a hub that leaves, so `connect` stays until
// SIGINT or SIGTERM (Ctrl-C), then disconnects the apps and ends. A hub
// touches only the apps it connected: an app another running hub connected
// answers 3 and stays as it is.
//
//   zelvo-hub connect APP:"OUTPUT PORT" APP:"INPUT PORT"
//   zelvo-hub disconnect [APP...]   (no names: every app seen within 2 s,
//                                    other hubs left out)
//   zelvo-hub identifier            (the hub identifier its graphs carry, as
//                                    an app stores it once the user accepted
//                                    the hub on another device)
//
// The key is the private half made in the build tree (ZELVO_HUB_KEY names
// another PEM file). ZELVO_HUB_NAME gives the hub another name beginning
// with "Linkbus", so that several run on one machine (tests do); a name
// over DBRegistry::kMaxAppNameBytes is refused, since some discovery back
// end could not publish it.
//
// Answers that do not come within the patience end the run with one line
// naming the apps that did not answer, status 1; so does a second SIGINT
// or SIGTERM while the hub waits for them.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/StandardOutput.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "net/PrivateKey.h"

namespace {

// Longer than an app can take to appear: its icon is asked for up to ten
// times, a second apart, before it is listed without one.
constexpr double kPatience = 30.0;
constexpr std::array<uint8_t, 16> kHubIdentifier = {0x5a, 0x45, 0x4c, 0x56, 0x4f, 0x2d, 0x48, 0x55,
                                                    0x42, 0,    0,    0,    0,    0,    0,    1};

// Acknowledgements as they arrive, on the listener thread.
class Acks : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) override {
    if (data.size() != 5 || data[2] != LBMessageTypeConnectionStateAck) return;
    std::lock_guard lock(mutex_);
    heard_.push_back({peer.name(), data[4]});
  }
  std::vector<std::pair<std::string, int>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(heard_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> heard_;
};

bool runUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::RunLoop::main().runOnce(0.05);
  }
  return true;
}

LBPeer* appeared(const LBLinkbusController& hub, const std::string& name) {
  for (const auto& peer : hub.peers())
    if (peer->name() == name && (peer->state() & LBPeer::kStateAppeared)) return peer.get();
  return nullptr;
}

std::shared_ptr<LBPort> portNamed(const std::vector<std::shared_ptr<LBPort>>& ports, const std::string& name) {
  for (const auto& port : ports)
    if (port->name() == name) return port;
  return nullptr;
}

// APP:PORT, split at the last colon.
std::optional<std::pair<std::string, std::string>> appAndPort(const std::string& argument) {
  const size_t colon = argument.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == argument.size()) return std::nullopt;
  return std::pair{argument.substr(0, colon), argument.substr(colon + 1)};
}

// The stop requests heard: the first ends the holding, a second the wait
// for answers.
volatile std::sig_atomic_t gStops = 0;
void stopHolding(int) {
  if (gStops < 2) gStops = gStops + 1;
}

// Hubs are the peers named "Linkbus" and anything after.
bool isHub(const LBPeer& peer) { return peer.name().starts_with("Linkbus"); }

// Sends `update`, signed, to each target and prints their acknowledgements
// until each has answered something other than 4 (the graph is sent again
// to one answering 4, a moment later); false, after a line naming those
// that have not, when one has not within the patience or a second stop
// request came.
bool deliver(const LBConnectionGraphUpdate& update, const plat::PrivateKey& key, const std::vector<LBPeer*>& targets,
             Acks& acks) {
  const auto message = LBSignedConnectionGraphUpdateMessage(update, key);
  if (!message) {
    std::fprintf(stderr, "zelvo-hub: the graph cannot be written or signed\n");
    return false;
  }
  for (LBPeer* peer : targets) LBPeerSendMessage(peer, message->data(), message->size());
  std::map<std::string, int> last;
  std::map<std::string, std::chrono::steady_clock::time_point> resendAt;
  const bool answered = runUntil(
      [&] {
        for (const auto& [name, status] : acks.take()) {
          std::printf("%s: status %d\n", name.c_str(), status);
          last[name] = status;
          if (status == LBConnectionStateIncomplete)
            resendAt[name] = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        }
        std::fflush(stdout);
        for (LBPeer* peer : targets) {
          const auto due = resendAt.find(peer->name());
          if (due == resendAt.end() || std::chrono::steady_clock::now() < due->second) continue;
          resendAt.erase(due);
          LBPeerSendMessage(peer, message->data(), message->size());
        }
        for (LBPeer* peer : targets) {
          const auto status = last.find(peer->name());
          if (status == last.end() || status->second == LBConnectionStateIncomplete) return gStops >= 2;
        }
        return true;
      },
      kPatience);
  std::string silent;
  for (LBPeer* peer : targets) {
    const auto status = last.find(peer->name());
    if (status != last.end() && status->second != LBConnectionStateIncomplete) continue;
    if (!silent.empty()) silent += ", ";
    silent += peer->name();
  }
  if (answered && silent.empty()) return true;
  std::fprintf(stderr, "zelvo-hub: no answer from %s\n", silent.c_str());
  return false;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s connect APP:OUTPUT APP:INPUT\n       %s disconnect [APP...]\n       %s identifier\n",
               program, program, program);
  return 2;
}

int runHub(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  const std::string command = argv[1];
  std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "identifier" && arguments.empty()) {
    std::printf("%s\n", LBHubIdentifierString(kHubIdentifier).c_str());
    return 0;
  }
  if (!(command == "connect" && arguments.size() == 2) && command != "disconnect") return usage(argv[0]);

  const char* keyPath = std::getenv("ZELVO_HUB_KEY");
  std::ifstream keyFile(keyPath ? keyPath : ZELVO_HUB_PRIVATE_KEY);
  std::stringstream pem;
  pem << keyFile.rdbuf();
  const std::optional<plat::PrivateKey> key = plat::PrivateKey::fromPEM(pem.str());
  if (!key) {
    std::fprintf(stderr, "zelvo-hub: no private key in %s\n", keyPath ? keyPath : ZELVO_HUB_PRIVATE_KEY);
    return 1;
  }
  const char* name = std::getenv("ZELVO_HUB_NAME");
  if (name && !std::string_view(name).starts_with("Linkbus")) {
    std::fprintf(stderr, "zelvo-hub: ZELVO_HUB_NAME must begin with \"Linkbus\"\n");
    return 2;
  }
  if (name && std::string_view(name).size() > DBRegistry::kMaxAppNameBytes) {
    std::fprintf(stderr, "zelvo-hub: ZELVO_HUB_NAME is %zu bytes long; the name may have at most %zu bytes of UTF-8\n",
                 std::string_view(name).size(), DBRegistry::kMaxAppNameBytes);
    return 2;
  }
  auto hub = LBLinkbusController::create("linkbus://", {}, name && *name ? name : "Linkbus");
  if (!hub) return 1;
  // Heard from here to every way out of this function: the registration
  // ends first, then the acknowledgements, then the hub.
  Acks acks;
  const DBDelegateRegistration hearing(hub->localEndpoint(), acks);

  LBConnectionGraphUpdate update;
  update.sequence = uint8_t(std::chrono::steady_clock::now().time_since_epoch().count());
  update.hubIdentifier = kHubIdentifier;
  std::vector<LBPeer*> targets;
  if (command == "connect") {
    const auto from = appAndPort(arguments[0]), to = appAndPort(arguments[1]);
    if (!from || !to) return usage(argv[0]);
    std::shared_ptr<LBPort> output, input;
    const bool found = runUntil(
        [&] {
          LBPeer* a = appeared(*hub, from->first);
          LBPeer* b = appeared(*hub, to->first);
          output = a ? portNamed(a->outputPorts(), from->second) : nullptr;
          input = b ? portNamed(b->inputPorts(), to->second) : nullptr;
          return output && input;
        },
        kPatience);
    if (!found) {
      std::fprintf(stderr, "zelvo-hub: %s or %s not found\n", arguments[0].c_str(), arguments[1].c_str());
      return 1;
    }
    targets.push_back(output->peer());
    if (input->peer() != output->peer()) targets.push_back(input->peer());
    for (LBPeer* peer : targets) update.peers.push_back({peer->uniqueID(), peer->name()});
    update.connections.push_back({0, output->numericIdentifier(), uint8_t(targets.size() - 1),
                                  input->numericIdentifier()});
  } else if (!arguments.empty()) {
    if (!runUntil(
            [&] {
              for (const auto& name : arguments)
                if (!appeared(*hub, name)) return false;
              return true;
            },
            kPatience)) {
      std::fprintf(stderr, "zelvo-hub: not every app named was found\n");
      return 1;
    }
    for (const auto& name : arguments) targets.push_back(appeared(*hub, name));
  } else {
    plat::RunLoop::main().runFor(2.0);
    // Apps only: another hub is not this one's to disconnect.
    for (const auto& peer : hub->peers())
      if ((peer->state() & LBPeer::kStateAppeared) && !isHub(*peer)) targets.push_back(peer.get());
  }

  if (command == "connect") {
    // From here on a stop disconnects the apps again.
    std::signal(SIGINT, stopHolding);
    std::signal(SIGTERM, stopHolding);
  }
  bool all = deliver(update, *key, targets, acks);
  if (all && command == "connect") {
    // Held until told to stop; then a graph without the apps leaves them
    // as they were before.
    while (gStops == 0) plat::RunLoop::main().runOnce(0.05);
    LBConnectionGraphUpdate none;
    none.sequence = uint8_t(update.sequence + 1);
    none.hubIdentifier = kHubIdentifier;
    all = deliver(none, *key, targets, acks);
  }
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE;
  // connect still holds the apps until it is stopped.
  plat::keepRunningOnClosedOutput();
  return plat::finishStandardOutput("zelvo-hub", runHub(argc, argv));
}
