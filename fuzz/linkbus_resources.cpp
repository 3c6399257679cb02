// Pictures from other apps: a request as the host reads it, then the input
// as a run of segment messages (each behind a 2-byte little-endian length)
// through a running loader's receive path, and its ending on the main loop.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "foundation/RunLoop.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "sys/SocketAddress.h"

namespace {

std::unique_ptr<DBLocalEndpoint> gEndpoint;
std::shared_ptr<DBPeer> gDBPeer;
std::shared_ptr<LBPeer> gPeer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  gEndpoint = DBLocalEndpoint::create(std::string("fuzz-resources-").append(std::to_string(::getpid())));
  DBResolvedService service;
  service.name = "Fuzzed (device)";
  if (auto address = plat::SocketAddress::fromNumericHost("127.0.0.1", 1)) service.addresses.push_back(*address);
  // A peer that cannot send: the loader's requests go nowhere.
  gDBPeer = DBPeer::createWithService(service, nullptr);
  if (gDBPeer) gPeer = LBPeer::peerWithDBPeer(gDBPeer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The reader looks at the type and the number only, so a request written
  // for the number it read must read back as that number.
  if (const auto number = LBReadResourceRequest(bytes)) {
    if (LBReadResourceRequest(LBResourceRequestMessage(*number)) != number) std::abort();
  }
  if (!gEndpoint || !gPeer) return 0;

  // The number the first message names is the one loaded, so that its
  // segments are looked at.
  const uint32_t resourceID =
      size >= 10 ? uint32_t(data[6]) | uint32_t(data[7]) << 8 | uint32_t(data[8]) << 16 | uint32_t(data[9]) << 24 : 1;
  bool called = false;
  auto loader = LBPeerResourceLoader::create(
      gPeer, resourceID, nullptr, [&](std::optional<std::vector<uint8_t>> joined, std::optional<plat::Error> error) {
        if (called || joined.has_value() == error.has_value()) std::abort();
        called = true;
      });
  loader->start();
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
    loader->endpoint(*gEndpoint, bytes.subspan(at + 2, length), *gDBPeer);
    at += 2 + length;
  }
  while (plat::RunLoop::main().runOnce(0)) {
  }
  loader->cancel();
  return 0;
}
