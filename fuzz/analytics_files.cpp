// What the analytics clients read back from disk: the first client's cache
// archives and the second client's shared identifier slots.
#include <memory>

#include "FuzzSupport.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "analytics/zephra/ZephraFileCache.h"
#include "sys/SlotStore.h"

namespace {

// Puts each input on disk where a client would have left its own data, then reads it back through
// that client's reader, first as a cache file and then as a slot. Both stores are made once and
// shared by every run.
struct Stores {
  ZephraFileCache cache{"FUZZKEY", "1.0"};
  std::unique_ptr<plat::SlotStore> slots;
};

Stores& stores() {
  // Made on the first call and never deleted, so no destructor runs at exit; the static pointer
  // keeps it reachable.
  static Stores* s = [] {
    auto* made = new Stores;
    made->slots = plat::SlotStore::open(fuzzsupport::setUpProcess() + "/slots");
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  (void)stores();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  Stores& s = stores();

  const std::string path = s.cache.createFilePath("fuzz");
  if (fuzzsupport::writeFile(path, bytes)) (void)s.cache.get("fuzz");
  fuzzsupport::removeAll(path);

  // When no slot store could be opened, this half is skipped and the cache half still runs.
  if (s.slots && s.slots->write("org.orivo.fuzz", bytes)) {
    (void)OrivoAgentStickyUDID::getDictFromPasteboard(*s.slots, "org.orivo.fuzz");
  }
  return 0;
}
