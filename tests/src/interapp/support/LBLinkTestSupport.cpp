/*
 * Joins two endpoints of one process by hand: each registry is given the other endpoint's name and
 * socket port, as if discovery had resolved them. LinkPorts puts a port at either end and connects
 * them on request, and audioPacket writes raw packets for tests that need exact header values. A
 * LinkPorts must go before its Link, because its ports use the Link's endpoints.
 */
#include "LBLinkTestSupport.h"

#include "interapp/LBAudioPacket.h"
#include "sys/Network.h"

namespace lbtest {

Link::Link(bool network) {
  if (network) plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  a = DBLocalEndpoint::create(dbtest::uniqueName("sender"));
  b = DBLocalEndpoint::create(dbtest::uniqueName("receiver"));
  registryA = std::make_shared<DBRegistry>(a.get());
  registryB = std::make_shared<DBRegistry>(b.get());
  a->setRegistry(registryA);
  b->setRegistry(registryB);
  bAtA = registryA->addResolvedService(dbtest::service(b->name(), "127.0.0.1", uint16_t(b->socketPort())));
  aAtB = registryB->addResolvedService(dbtest::service(a->name(), "127.0.0.1", uint16_t(a->socketPort())));
  peerB = LBPeer::peerWithDBPeer(bAtA);
  peerA = LBPeer::peerWithDBPeer(aAtB);
  a->addDelegate(&atA);
  b->addDelegate(&atB);
}

LinkPorts::LinkPorts(Link& link)
    : input(std::make_shared<LBInputPort>(link.b.get())),
      output(std::make_shared<LBOutputPort>(link.a.get())),
      sourceAtB(std::make_shared<LBPort>(link.peerA.get(), "Zelvo Output", "Zelvo Output", LBPortTypeOutput)),
      inputAtA(std::make_shared<LBPort>(link.peerB.get(), "Zelvo Input", "Zelvo Input", LBPortTypeInput)) {
  input->setName("Zelvo Input");
  output->setName("Zelvo Output");
}

LinkPorts::~LinkPorts() {
  output->setDestinations({});
  input->setSources({});
}

void LinkPorts::connect() {
  // The receiver knows its source before the sender gets a destination; the destructor disconnects
  // the sender first.
  input->setSources({sourceAtB});
  output->setDestinations({inputAtA});
}

Link::~Link() {
  // The collectors are declared last and so destroyed first, while the endpoints still exist; they
  // must be detached here.
  a->removeDelegate(&atA);
  b->removeDelegate(&atB);
  a->setRegistry(nullptr);
  b->setRegistry(nullptr);
  registryA->setLocalEndpoint(nullptr);
  registryB->setLocalEndpoint(nullptr);
  plat::setInterfaceAddressesOverride(std::nullopt);
}

std::vector<dbtest::Bytes> Link::ofType(const dbtest::Collector& collector, uint8_t type) {
  std::vector<dbtest::Bytes> found;
  for (const auto& message : collector.messages())
    if (message.data.size() >= 3 && message.data[2] == type) found.push_back(message.data);
  return found;
}

std::vector<uint8_t> audioPacket(uint32_t source, uint32_t destination, uint16_t sequence, uint64_t hostNanos,
                                 uint64_t sampleTime, uint32_t frames,
                                 const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& metadata) {
  std::vector<uint8_t> blocks;
  for (const auto& [identifier, data] : metadata) {
    // A block is one tag byte, four identifier bytes and two length bytes, low byte first, then
    // the data: 300 bytes of data give the length bytes 44 and 1, and a block of 307.
    blocks.push_back(7);
    for (int i = 0; i < 4; ++i) blocks.push_back(uint8_t(identifier >> (8 * i)));
    blocks.push_back(uint8_t(data.size()));
    blocks.push_back(uint8_t(data.size() >> 8));
    blocks.insert(blocks.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> packet(kLBAudioPacketHeaderLength);
  packet[0] = 1;
  packet[1] = 3;
  // This is the type byte ofType compares, so audio packets are type 0.
  packet[2] = 0;
  packet[3] = 31;
  LBPutLE(&packet[kLBAudioSourceOffset], source, 4);
  LBPutLE(&packet[kLBAudioDestinationOffset], destination, 4);
  LBPutLE(&packet[kLBAudioSequenceOffset], sequence, 2);
  LBPutLE(&packet[kLBAudioHostTimeOffset], hostNanos, 8);
  LBPutLE(&packet[kLBAudioSampleTimeOffset], sampleTime, 8);
  LBPutLE(&packet[kLBAudioMetadataLengthOffset], blocks.size(), 2);
  // Four bytes per frame, so 512 frames give 2048; the 16-bit field has room for at most 16383
  // frames.
  LBPutLE(&packet[kLBAudioLengthOffset], size_t(frames) * 4, 2);
  packet.insert(packet.end(), blocks.begin(), blocks.end());
  const auto audio = wireAudio(sampleTime, frames);
  packet.insert(packet.end(), audio.begin(), audio.end());
  return packet;
}

uint16_t sequenceOf(const dbtest::Bytes& packet) { return uint16_t(LBGetLE(&packet[kLBAudioSequenceOffset], 2)); }

}  // namespace lbtest
