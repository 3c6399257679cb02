#include "discovery/ServiceDiscovery.h"

#include <cstdlib>
#include <string_view>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/SystemLog.h"

namespace plat {

namespace {
std::shared_ptr<ServiceDiscovery>& sharedSlot() {
  static std::shared_ptr<ServiceDiscovery> slot;
  return slot;
}
}  // namespace

std::shared_ptr<ServiceDiscovery> ServiceDiscovery::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    const char* wanted = std::getenv("ZELVO_DISCOVERY");
    if (wanted && *wanted && std::string_view(wanted) != "local")
      systemLogf("Service discovery \"%s\" is not available; using this machine's local registry", wanted);
    slot = std::make_shared<LocalServiceDiscovery>(LocalServiceDiscovery::defaultDirectory());
  }
  return slot;
}

void ServiceDiscovery::setShared(std::shared_ptr<ServiceDiscovery> discovery) { sharedSlot() = std::move(discovery); }

}  // namespace plat
