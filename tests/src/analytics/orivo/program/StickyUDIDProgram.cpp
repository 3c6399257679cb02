// A program of its own for the StickyUDID tests: waits for the end of its
// standard input (so that a test can start several at one moment), then
// prints "<identifier> <code> <slot>" and exits. Its application home comes
// from $ZELVO_HOME and the shared slots from $ZELVO_SLOTS_DIR.

#include <unistd.h>

#include <cstdio>

#include "foundation/UserDefaults.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"

int main() {
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  plat::Error error;
  const std::string identifier = OrivoAgentStickyUDID::valueWithError(&error);
  const plat::Value record = plat::UserDefaults::standardUserDefaults().dictionaryForKey("StickyUDID");
  std::printf("%s %lld %s\n", identifier.c_str(), static_cast<long long>(error.code()),
              record["StickyUDID_slot"].stringValue().c_str());
  return 0;
}
