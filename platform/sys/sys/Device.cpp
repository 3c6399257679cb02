#include "sys/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

std::string machineIdentifier() {
  if (const char* forced = std::getenv("ZELVO_MACHINE"); forced != nullptr && *forced != '\0') return forced;
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

std::string deviceName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace plat
