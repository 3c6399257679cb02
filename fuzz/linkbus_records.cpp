// What other apps publish about themselves: port records, trigger records
// and the metadata record that carries them.
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBTXTRecord.h"

namespace {

// Hands the same bytes to three readers in turn: as a port record, as a trigger record and as a
// TXT record. A broken invariant aborts, which the fuzzer reports as a crash. The two peers are
// made once and shared by all inputs, so metadata set by one input is still there when the next
// begins.
std::shared_ptr<DBPeer> gDBPeer;
std::shared_ptr<LBPeer> gPeer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  DBResolvedService service;
  service.name = "Fuzzed (device)";
  gDBPeer = DBPeer::createWithService(service, nullptr);
  // If either peer is missing, gPeer stays null and only the TXT part is skipped.
  if (gDBPeer) gPeer = LBPeer::peerWithDBPeer(gDBPeer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  if (const auto port = LBPort::portWithPeer(nullptr, bytes, LBPortTypeOutput)) {
    // A port read with both texts writes a record that reads back the same.
    if (port->name() && port->title()) {
      const auto record = port->dataRepresentationWithResourceHost(nullptr);
      if (!record) std::abort();
      const auto again = LBPort::portWithPeer(nullptr, *record, LBPortTypeOutput);
      if (!again || again->name() != port->name() || again->title() != port->title()) std::abort();
    }
  }

  if (const auto trigger = LBRemoteTrigger::remoteTriggerWithPeer(nullptr, bytes)) {
    // A state must fit one byte, 0 to 255; 256 or -1 aborts.
    if (trigger->state() < 0 || trigger->state() > 255) std::abort();
  }

  if (gPeer) {
    if (const auto metadata = DBMetadataFromTXTRecord(bytes)) {
      // Set on the DBPeer first, because the port lists below are read through the LBPeer built on
      // it.
      gDBPeer->metadata().set(*metadata);
      for (const auto* ports : {&gPeer->inputPorts(), &gPeer->outputPorts(), &gPeer->filterPorts()}) {
        for (const auto& port : *ports) {
          // Unlike the ports read above with a null peer, these must point back to their owner.
          if (port->peer() != gPeer.get()) std::abort();
        }
      }
      (void)gPeer->displayName();
      (void)gPeer->linkbusProtocolVersion();
    }
  }
  return 0;
}
