// Linked into every test program: what it and the programs it starts find
// of the machine around them.

#include <cstdlib>
#include <cstring>

namespace {

// Service discovery stays on this machine: no test announces itself
// beyond loopback through the Avahi daemon unless ZELVO_TEST_AVAHI=1 asks
// for it. Set before main, so the programs a test starts inherit it.
[[maybe_unused]] const bool kDiscoveryStaysLocal = [] {
  const char* avahi = std::getenv("ZELVO_TEST_AVAHI");
  if (avahi && std::strcmp(avahi, "1") == 0) return false;
  return setenv("ZELVO_DISCOVERY", "local", 1) == 0;
}();

}  // namespace
