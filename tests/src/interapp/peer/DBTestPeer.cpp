// A second program on the Data Bus for the tests: it runs one endpoint and
// sends every message it receives straight back to its sender.
//
//   databus_test_peer NAME [--network] [--discover | --linkbus]
//
// With --network no address counts as this machine's, so peers at loopback
// addresses are reached over UDP. With --discover it publishes itself and
// finds others through the process's discovery (ZELVO_DISCOVERY picks the
// back end, ZELVO_DISCOVERY_DIR the local one's directory). With --linkbus
// the program's inter-app audio controller does that, with the ports "Zelvo
// Output" and "Zelvo Input".
// It prints "ready PORT" once listening and then follows commands on
// standard input, one per line:
//   add SERVICE-NAME HOST PORT   learn an app ("added local|network")
//   id                           its identifier
//   metadata KEY VALUE           sets one metadata entry ("ok")
//   port N                       announces its UDP port as N ("ok")
//   peers                        "peers NAME:ID NAME:ID ..." of present peers
//   hold SERVICE-NAME            publishes a bare service of that name
//                                ("held 0", or the failure's code)
//   published                    "published NAME", the name its registry uses
//   lbpeers                      (--linkbus) "lbpeers NAME/TYPE/PORT/TITLE/ID ..."
//                                for every port of every appeared peer
//   title PORT TITLE             (--linkbus) retitles an own port ("ok")
//   connect NAME [PORT...]       (--linkbus) sends its output to the app NAME's
//                                input or filter port PORT, by default "Zelvo
//                                Input" ("connected", or "none" while that app
//                                or port is unknown)
//   filter                       (--linkbus) adds the filter port "Zelvo Filter",
//                                which inverts the audio on its way ("ok")
//   route FROM TO                (--linkbus) the filter takes the app FROM's
//                                "Zelvo Output" and sends to the app TO's "Zelvo
//                                Input" ("routed", or "none" while either is
//                                unknown)
//   hearing                      (--linkbus) "hearing" once the filter hears its
//                                source (an app elsewhere: once its clock is
//                                known), else "waiting"
//   disconnect                   (--linkbus) "disconnected"
//   play FRAMES [fast]           (--linkbus) sends FRAMES frames of the tests'
//                                wire signal through its output, paced as a
//                                sound card would (fast: at once, in 1024-frame
//                                sends); "played FAILED" once done
//   faults SPEC                  injects send faults (DBParseSendFaults; "ok")
//   counts                       "counts DROPPED DUPLICATED REORDERED FAILED"
//   quit
// The application home comes from ZELVO_HOME. With
// DB_TEST_PEER_LOSE_FIRST_SEGMENT set, the controller's picture answers lose
// the first copy of segment 0 to each app, as a lossy network would.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "discovery/ServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/HostTime.h"
#include "sys/Network.h"
#include "support/LBWireSignal.h"
#include "TestPeerCommands.h"

namespace {

class Echo : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) override {
    DBPeerSendMessage(&peer, data.data(), data.size());
  }
};

}  // namespace

namespace {

std::unique_ptr<plat::ServicePublication> gHeld;
std::unique_ptr<LBLinkbusController> gController;

// The port named `portName` of the present app `peerName`, or none.
std::shared_ptr<LBPort> peerPort(const std::string& peerName, const std::string& portName) {
  for (const auto& peer : gController->peers()) {
    if (peer->name() != peerName || !(peer->state() & LBPeer::kStateAppeared)) continue;
    for (const auto* ports : {&peer->inputPorts(), &peer->filterPorts(), &peer->outputPorts()}) {
      for (const auto& port : *ports)
        if (port->name() == portName) return port;
    }
  }
  return nullptr;
}

// One command; false to end.
bool follow(const std::string& line, DBLocalEndpoint& endpoint, DBRegistry& registry) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "quit") return false;
  if (command == "add") {
    // The service name may hold spaces: it is everything up to the last two words.
    const auto last = line.rfind(' ');
    const auto hostStart = line.rfind(' ', last - 1);
    DBResolvedService service;
    service.name = line.substr(4, hostStart - 4);
    const auto address = plat::SocketAddress::fromNumericHost(
        line.substr(hostStart + 1, last - hostStart - 1), static_cast<uint16_t>(std::stoi(line.substr(last + 1))));
    if (address) service.addresses.push_back(*address);
    const auto peer = registry.addResolvedService(service);
    std::printf("added %s\n", !peer ? "none" : peer->type() == DBPeer::TypeLocal ? "local" : "network");
  } else if (command == "id") {
    std::printf("%s\n", endpoint.uniqueID().c_str());
  } else if (command == "metadata") {
    std::string key, value;
    words >> key >> value;
    DBMetadata metadata = endpoint.metadata().get().value_or(DBMetadata{});
    metadata[key] = std::vector<uint8_t>(value.begin(), value.end());
    endpoint.metadata().set(metadata);
    std::printf("ok\n");
  } else if (command == "port") {
    int32_t port = 0;
    words >> port;
    endpoint.socketPortProperty().set(port);
    std::printf("ok\n");
  } else if (command == "hold") {
    gHeld = plat::ServiceDiscovery::shared()->publish("linkbus", line.substr(5), 1, {}, [](int code) {
      std::printf("held %d\n", code);
      std::fflush(stdout);
    });
    return true;
  } else if (command == "lbpeers" && gController) {
    std::string list = "lbpeers";
    for (const auto& peer : gController->peers()) {
      if (!(peer->state() & LBPeer::kStateAppeared)) continue;
      for (const auto* ports : {&peer->inputPorts(), &peer->outputPorts()}) {
        for (const auto& port : *ports) {
          list.append(" ").append(peer->name()).append("/").append(std::to_string(port->type())).append("/");
          list.append(port->name().value_or("")).append("/").append(port->title().value_or("")).append("/");
          list.append(std::to_string(port->numericIdentifier()));
        }
      }
    }
    std::printf("%s\n", list.c_str());
  } else if (command == "title" && gController) {
    // "title Zelvo Output New": the port's name is the first two words.
    std::string first, second, title;
    words >> first >> second;
    std::getline(words >> std::ws, title);
    if (LBPort* port = gController->outputPortNamed(first + " " + second)) port->setTitle(title);
    if (LBPort* port = gController->inputPortNamed(first + " " + second)) port->setTitle(title);
    std::printf("ok\n");
  } else if (command == "connect" && gController) {
    std::string name, portName;
    words >> name;
    std::getline(words >> std::ws, portName);
    const std::shared_ptr<LBPort> input = peerPort(name, portName.empty() ? "Zelvo Input" : portName);
    if (input) gController->outputPorts().at(0)->setDestinations({input});
    std::printf("%s\n", input ? "connected" : "none");
  } else if (command == "filter" && gController) {
    gController->addFilterPortNamed("Zelvo Filter", "Zelvo Filter", [](AudioBufferList* audio, UInt32 frames,
                                                                      const AudioTimeStamp&) {
      // The wire format: interleaved 16-bit stereo.
      lbtest::invertSamples(static_cast<int16_t*>(audio->mBuffers[0].mData), 2 * size_t(frames));
    });
    std::printf("ok\n");
  } else if (command == "route" && gController && !gController->filterPorts().empty()) {
    std::string from, to;
    words >> from >> to;
    const std::shared_ptr<LBPort> source = peerPort(from, "Zelvo Output");
    const std::shared_ptr<LBPort> destination = peerPort(to, "Zelvo Input");
    if (source && destination) {
      LBFilterPort& filter = *gController->filterPorts().front();
      filter.setSources({source});
      filter.setDestinations({destination});
    }
    std::printf("%s\n", source && destination ? "routed" : "none");
  } else if (command == "hearing" && gController && !gController->filterPorts().empty()) {
    LBInputPort& input = gController->filterPorts().front()->input();
    const auto sources = input.sources();
    LBAudioReceiver* receiver = sources.empty() ? nullptr : input.receiverForSource(*sources.front());
    std::printf("%s\n", receiver && receiver->hasClockOffset() ? "hearing" : "waiting");
  } else if (command == "disconnect" && gController) {
    gController->outputPorts().at(0)->setDestinations({});
    std::printf("disconnected\n");
  } else if (command == "play" && gController) {
    uint32_t frames = 0;
    std::string pace;
    words >> frames >> pace;
    const bool fast = pace == "fast";
    const uint32_t cycle = fast ? 1024 : 256;
    LBOutputPort* port = gController->outputPorts().at(0).get();
    // One 256-frame cycle after another, each at its time, as a device's
    // render thread would send them.
    const auto start = std::chrono::steady_clock::now();
    const uint64_t startTicks = plat::hostTime();
    uint32_t failed = 0;
    for (uint32_t at = 0; at < frames; at += cycle) {
      const uint32_t n = std::min<uint32_t>(cycle, frames - at);
      std::vector<uint8_t> audio = lbtest::wireAudio(at, n);
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
      AudioTimeStamp stamp;
      stamp.mHostTime = startTicks + plat::secondsToHostTicks(at / 44100.0);
      stamp.mSampleTime = at;
      stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
      if (!LBOutputPortSendAudio(port, &list, n, &stamp, nullptr)) ++failed;
      if (!fast) std::this_thread::sleep_until(start + std::chrono::microseconds(uint64_t((at + n) / 44100.0 * 1e6)));
    }
    std::printf("played %u\n", failed);
  } else if (command == "faults") {
    std::string spec;
    words >> spec;
    const auto faults = DBParseSendFaults(spec);
    DBPeerSetSendFaults(faults);
    std::printf("%s\n", faults ? "ok" : "bad");
  } else if (command == "counts") {
    const DBSendCounts counts = DBPeerSendCounts();
    std::printf("counts %llu %llu %llu %llu\n", (unsigned long long)counts.dropped,
                (unsigned long long)counts.duplicated, (unsigned long long)counts.reordered,
                (unsigned long long)counts.failed);
  } else if (command == "published") {
    std::printf("published %s\n", registry.publishedName().c_str());
  } else if (command == "peers") {
    std::string list = "peers";
    for (const auto& peer : registry.peers())
      if (peer->present()) list += " " + peer->name() + ":" + peer->uniqueID();
    std::printf("%s\n", list.c_str());
  }
  std::fflush(stdout);
  return true;
}

void followCommands(DBLocalEndpoint& endpoint, DBRegistry& registry) {
  ::followCommands([&](const std::string& line) { return follow(line, endpoint, registry); });
}

int runController(const std::string& name) {
  gController = LBLinkbusController::create("zel.linkbus://", {}, name);
  if (!gController) return 1;
  gController->addOutputPortNamed("Zelvo Output", "Zelvo Output");
  gController->addInputPortNamed("Zelvo Input", "Zelvo Input");
  if (std::getenv("DB_TEST_PEER_LOSE_FIRST_SEGMENT")) {
    // To each asking app once.
    gController->resourceHost().setSendFunction([lost = std::set<LBPeer*>()](LBPeer* peer,
                                                                             const std::vector<uint8_t>& message) mutable {
      LBResourceSegment segment;
      if (LBReadResourceSegment(message, &segment) == LBSegmentRead::Segment && segment.count > 0 &&
          segment.index == 0 && lost.insert(peer).second)
        return;
      LBPeerSendMessage(peer, message.data(), message.size());
    });
  }
  std::printf("ready %d\n", gController->localEndpoint().socketPort());
  std::fflush(stdout);
  followCommands(gController->localEndpoint(), gController->registry());
  gHeld.reset();
  gController.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [--network] [--discover]\n", argv[0]);
    return 2;
  }
  bool discover = false, linkbus = false;
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--network") plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    if (flag == "--discover") discover = true;
    if (flag == "--linkbus") linkbus = true;
  }
  if (linkbus) return runController(argv[1]);
  auto endpoint = DBLocalEndpoint::create(argv[1]);
  if (!endpoint) return 1;
  std::shared_ptr<DBRegistry> registry;
  if (discover) {
    registry = std::make_shared<DBRegistry>("linkbus", endpoint.get(), plat::ServiceDiscovery::shared());
  } else {
    registry = std::make_shared<DBRegistry>(endpoint.get());
  }
  endpoint->setRegistry(registry);
  Echo echo;
  endpoint->addDelegate(&echo);
  std::printf("ready %d\n", endpoint->socketPort());
  std::fflush(stdout);

  followCommands(*endpoint, *registry);
  gHeld.reset();
  endpoint->removeDelegate(&echo);
  endpoint->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
  return 0;
}
