// A connection-graph update from the hub: taken apart, its signature
// checked against the compiled-in key, and what was read written back out.
#include <cstdint>
#include <optional>

#include "interapp/LBConnectionGraphUpdate.h"

namespace {

const std::optional<plat::PublicKey>& hubKey() {
  static const std::optional<plat::PublicKey> key = LBLoadHubPublicKey();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<LBConnectionGraphUpdate> update = LBReadConnectionGraphUpdate(std::span<const uint8_t>(data, size));
  if (!update) return 0;
  if (hubKey()) (void)LBConnectionGraphSignatureIsValid(*update, *hubKey());
  (void)LBConnectionGraphUpdateMessage(*update);
  return 0;
}
