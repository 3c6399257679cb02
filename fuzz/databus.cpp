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
  (void)DBRegistry::parseRegistryName(fuzzsupport::bytesOf(data, size), &peer, &device);

  if (const auto metadata = DBMetadataFromTXTRecord(bytes)) {
    (void)DBMetadataSequence(*metadata);
    // A record read back from what it wrote holds the same entries (those
    // that fit).
    const auto again = DBMetadataFromTXTRecord(DBTXTRecordFromMetadata(*metadata));
    if (again && again->size() > metadata->size()) std::abort();
  }

  if (const auto frame = DBReadMessagePortFrame(bytes)) {
    if (frame->message.data() < data || frame->message.data() + frame->message.size() > data + size) std::abort();
  }
  return 0;
}
