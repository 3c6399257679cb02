#include "sys/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace plat {

bool randomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  // Large requests may come back short, and a signal may interrupt one.
  while (filled < count) {
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace plat
