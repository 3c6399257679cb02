/*
 * Chooses one discovery back end on first use and keeps it in a single slot that every later call
 * returns. The environment is read while the slot is empty; setShared() fills the slot directly,
 * and passing it null makes the next shared() choose again.
 */
#include "discovery/ServiceDiscovery.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/AvahiServiceDiscovery.h"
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
  if (slot) return slot;
  const char* set = std::getenv("ZELVO_DISCOVERY");
  const std::string_view wanted = set ? set : "";
  if (!staysOnThisMachine()) {
    if (!wanted.empty() && wanted != "avahi")
      systemLogf("Service discovery \"%s\" does not exist; trying Avahi", set);
    std::string error;
    if (auto avahi = AvahiServiceDiscovery::connect(&error)) {
      slot = std::move(avahi);
      return slot;
    }
    systemLogf("Service discovery: Avahi does not answer (%s); only this machine's apps are found", error.c_str());
  }
  // The fallback is stored too, so Avahi is not tried again on later calls, even if its daemon
  // starts meanwhile.
  slot = std::make_shared<LocalServiceDiscovery>(LocalServiceDiscovery::defaultDirectory());
  return slot;
}

bool ServiceDiscovery::staysOnThisMachine() {
  const char* set = std::getenv("ZELVO_DISCOVERY");
  return set && std::string_view(set) == "local";
}

void ServiceDiscovery::setShared(std::shared_ptr<ServiceDiscovery> discovery) { sharedSlot() = std::move(discovery); }

}  // namespace plat
