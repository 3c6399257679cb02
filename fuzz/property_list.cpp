// Property lists, XML and binary, as every reader of the program takes
// them; what reads is written in both forms, and what writes must read
// again.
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
    // Whatever reads must be stored again: a refusal here would lose a
    // settings file or an archive at its next write.
    const std::string bytes = plat::propertyListBytes(value, format, &reason);
    if (bytes.empty() || plat::propertyListFromBytes(bytes, &reason).isNull()) std::abort();
  }
  return 0;
}
