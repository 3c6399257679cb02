// Property lists, XML and binary, as every reader of the program takes
// them; what reads must write in both forms, and read again.
#include <cstdlib>

#include "FuzzSupport.h"
#include "foundation/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  const plat::Value value = plat::propertyListFromBytes(fuzzsupport::bytesOf(data, size), &reason);
  if (value.isNull()) return 0;
  for (auto format : {plat::PropertyListFormat::Xml, plat::PropertyListFormat::Binary}) {
    const std::string bytes = plat::propertyListBytes(value, format, &reason);
    // A value read from a property list holds no null, so it always writes.
    if (bytes.empty()) std::abort();
    (void)plat::propertyListFromBytes(bytes, &reason);
  }
  return 0;
}
