// What other apps send about audio: audio packets and pongs as a receiver
// reads them, retransmission requests, pings and latency reports as an
// output port reads them. The first byte picks the reader: 0 a receiver of
// a source on this device, 1 one of a source elsewhere (pongs first), 2 the
// output port; the rest is the message. Each receiver's buffered path is
// read before and after, metadata included.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"

namespace {

struct Setup {
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::shared_ptr<DBPeer> localDB, remoteDB;
  std::shared_ptr<LBPeer> local, remote;
  std::shared_ptr<LBPort> localSource, remoteSource, destination;
  std::unique_ptr<LBAudioReceiver> localReceiver, remoteReceiver;
  std::unique_ptr<LBOutputPort> output;
};
Setup* gSetup = nullptr;

void readAll(LBAudioReceiver* receiver) {
  std::vector<uint8_t> bytes(4 * 1024);
  alignas(LBMetadataBlockList) unsigned char storage[LBMetadataBlockListSize(4)];
  auto* metadata = reinterpret_cast<LBMetadataBlockList*>(storage);
  AudioTimeStamp stamp;
  LBAudioReceiverPeek(receiver, &stamp);
  for (int i = 0; i < 4; ++i) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
    metadata->numberOfBlocks = 4;
    metadata->dataArea = nullptr;
    UInt32 frames = 300;
    LBAudioReceiverReceive(receiver, &list, &frames, &stamp, metadata);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  auto* s = new Setup;
  s->endpoint = DBLocalEndpoint::create("zelvo-fuzz-" + std::to_string(getpid()));
  if (!s->endpoint) std::abort();
  // Peers that cannot send: what the readers answer goes nowhere.
  s->localDB = DBPeer::createLocal("Fuzzed Local", nullptr);
  DBResolvedService service;
  service.name = "Fuzzed (elsewhere)";
  s->remoteDB = DBPeer::createWithService(service, nullptr);
  s->local = LBPeer::peerWithDBPeer(s->localDB);
  s->remote = LBPeer::peerWithDBPeer(s->remoteDB);
  s->localSource = std::make_shared<LBPort>(s->local.get(), "Zelvo Output", "Out", LBPortTypeOutput);
  s->remoteSource = std::make_shared<LBPort>(s->remote.get(), "Zelvo Output", "Out", LBPortTypeOutput);
  s->destination = std::make_shared<LBPort>(s->local.get(), "Zelvo Input", "In", LBPortTypeInput);
  const uint32_t input = LBPort::numericIdentifierForName("Zelvo Input", LBPortTypeInput);
  s->localReceiver = std::make_unique<LBAudioReceiver>(nullptr, input);
  s->localReceiver->setSource(s->localSource);
  s->remoteReceiver = std::make_unique<LBAudioReceiver>(nullptr, input);
  s->remoteReceiver->setSource(s->remoteSource);
  s->output = std::make_unique<LBOutputPort>(nullptr);
  s->output->setName("Zelvo Output");
  s->output->setDestinations({s->destination});
  gSetup = s;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> message(data + 1, size - 1);
  LBAudioPacketView packet;
  LBReadAudioPacket(message, &packet);
  switch (data[0] % 3) {
    case 0:
      readAll(gSetup->localReceiver.get());
      gSetup->localReceiver->endpoint(*gSetup->endpoint, message, *gSetup->localDB);
      readAll(gSetup->localReceiver.get());
      break;
    case 1:
      readAll(gSetup->remoteReceiver.get());
      gSetup->remoteReceiver->endpoint(*gSetup->endpoint, message, *gSetup->remoteDB);
      readAll(gSetup->remoteReceiver.get());
      break;
    default:
      gSetup->output->endpoint(*gSetup->endpoint, message, *gSetup->localDB);
      break;
  }
  return 0;
}
