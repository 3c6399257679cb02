#pragma once
// Two Data Bus endpoints of the test program that know each other, as a
// sending app (A) and a receiving app (B) would; the inter-app peers each
// sees of the other; collectors of what arrives at either; and audio
// packets built by hand, for the output port and receiver tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "DBTestSupport.h"
#include "LBWireSignal.h"

namespace lbtest {

struct Link {
  // `network`: the endpoints reach each other over UDP on loopback, as
  // apps on two devices, instead of through message ports.
  explicit Link(bool network = false);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Messages of one type that arrived at A or B, in order.
  static std::vector<dbtest::Bytes> ofType(const dbtest::Collector& collector, uint8_t type);

  dbtest::HomeFixture home;
  std::unique_ptr<DBLocalEndpoint> a, b;
  std::shared_ptr<DBRegistry> registryA, registryB;
  std::shared_ptr<DBPeer> bAtA, aAtB;
  std::shared_ptr<LBPeer> peerB;  // B as A sees it
  std::shared_ptr<LBPeer> peerA;  // A as B sees it
  dbtest::Collector atA, atB;
};

// A's output port "Zelvo Output" and B's input port "Zelvo Input", not yet
// connected, and each as the other app sees it; both are disconnected when
// it goes.
struct LinkPorts {
  explicit LinkPorts(Link& link);
  ~LinkPorts();
  LinkPorts(const LinkPorts&) = delete;
  LinkPorts& operator=(const LinkPorts&) = delete;
  // Connects A's output to B's input.
  void connect();

  std::shared_ptr<LBInputPort> input;    // B's
  std::shared_ptr<LBOutputPort> output;  // A's
  std::shared_ptr<LBPort> sourceAtB;     // A's output as B sees it
  std::shared_ptr<LBPort> inputAtA;      // B's input as A sees it
};

// An audio packet as an output port writes it.
std::vector<uint8_t> audioPacket(uint32_t source, uint32_t destination, uint16_t sequence, uint64_t hostNanos,
                                 uint64_t sampleTime, uint32_t frames,
                                 const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& metadata = {});

// The sequence number of an audio packet.
uint16_t sequenceOf(const dbtest::Bytes& packet);

}  // namespace lbtest
