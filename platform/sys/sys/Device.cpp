#include "sys/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sys/Uuid.h"

namespace plat {

std::string machineIdentifier() {
  if (const char* forced = std::getenv("ZELVO_MACHINE"); forced != nullptr && *forced != '\0') return forced;
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

std::string systemVersion() {
  if (const char* forced = std::getenv("ZELVO_SYSTEM_VERSION"); forced != nullptr && *forced != '\0') return forced;
  return "7.0";
}

std::string deviceName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string vendorIdentifier(std::string_view vendor) {
  std::string machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    if (file >> machine && !machine.empty()) break;
    machine.clear();
  }
  if (machine.empty()) return {};
  // The machine's identity is hashed in, never shown, as its owner may
  // use it elsewhere.
  return nameBasedUUIDString(std::string(vendor) + "\n" + machine);
}

}  // namespace plat
