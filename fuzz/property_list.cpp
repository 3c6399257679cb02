// Property lists, XML and binary, as every reader of the program takes
// them; what reads is written in both forms, and what writes must read
// again.
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/PropertyList.h"

namespace {

constexpr size_t kMaxNodesWritten = 8192;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  const plat::Value value = plat::propertyListFromBytes(fuzzsupport::bytesOf(data, size), &reason);
  if (value.isNull()) return 0;
  // The library's writer grows its text in small steps, each a copy under
  // the sanitizer's realloc: a list read from a few hundred bytes of shared
  // objects (within the reader's budget) would take minutes to write.
  // Large values are read only.
  size_t nodes = 0;
  std::vector<const plat::Value*> pending{&value};
  while (!pending.empty() && nodes <= kMaxNodesWritten) {
    const plat::Value* v = pending.back();
    pending.pop_back();
    ++nodes;
    if (v->isArray()) {
      for (const plat::Value& item : v->arrayValue()) pending.push_back(&item);
    } else if (v->isDictionary()) {
      for (const auto& entry : v->dictionaryValue()) pending.push_back(&entry.second);
    }
  }
  if (nodes > kMaxNodesWritten) return 0;
  for (auto format : {plat::PropertyListFormat::Xml, plat::PropertyListFormat::Binary}) {
    // Whatever reads must be stored again: a refusal here would lose a
    // settings file or an archive at its next write.
    const std::string bytes = plat::propertyListBytes(value, format, &reason);
    if (bytes.empty() || plat::propertyListFromBytes(bytes, &reason).isNull()) std::abort();
  }
  return 0;
}
