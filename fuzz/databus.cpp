// What other programs send over the Data Bus: service names, TXT records
// and message-port frames.
#include <cstdlib>

#include "FuzzSupport.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/databus/DBTXTRecord.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  std::string peer, device;
  if (DBRegistry::parseRegistryName(fuzzsupport::bytesOf(data, size), &peer, &device)) {
    // Names are built below 64 bytes unless the device name is down to one
    // character.
    const std::string name = DBRegistry::registryName(peer, device, 2);
    std::string parsedPeer;
    if (!DBRegistry::parseRegistryName(name, &parsedPeer, nullptr) || parsedPeer != peer) std::abort();
  }

  if (const auto metadata = DBMetadataFromTXTRecord(bytes)) {
    (void)DBMetadataSequence(*metadata);
    // Every entry read fits a TXT string, so the record written back reads
    // as the same dictionary.
    const auto written = DBTXTRecordFromMetadata(*metadata);
    if (!written) std::abort();
    const auto again = DBMetadataFromTXTRecord(*written);
    if (!metadata->empty() && again != metadata) std::abort();
  }

  if (const auto frame = DBReadMessagePortFrame(bytes)) {
    if (frame->message.data() < data || frame->message.data() + frame->message.size() > data + size) std::abort();
  }
  return 0;
}
