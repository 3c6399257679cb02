// Service record files other programs leave in the local discovery
// directory.
#include <cstdlib>

#include "FuzzSupport.h"
#include "discovery/LocalServiceRecord.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto record = plat::parseLocalServiceRecord(std::span<const uint8_t>(data, size));
  if (!record) return 0;
  // A record that reads writes back to the same bytes.
  const auto written = plat::serializeLocalServiceRecord(*record);
  if (written.size() != size || !std::equal(written.begin(), written.end(), data)) std::abort();
  return 0;
}
