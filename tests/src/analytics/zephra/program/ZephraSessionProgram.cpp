// A program of its own for the tests of a session cut short: starts the
// client with the key given as its argument, logs two events and an error,
// waits until the session holding them is on disk, prints "saved" and then
// waits for the end of its standard input, which never comes before the
// test kills it. Its application home comes from $ZELVO_HOME.

#include <unistd.h>

#include <cstdio>

#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Zephra::startSession(argv[1]);
  Zephra::logEvent(plat::Value("tune"));
  Zephra::logEvent(plat::Value("play"), plat::Value(plat::Value::Dictionary{{"note", plat::Value("A")}}));
  // An error saves the session, and with it the events before it.
  Zephra::logError(plat::Value("e1"), plat::Value("lost"), static_cast<const plat::Error*>(nullptr));
  ZephraSession::currentSession()->withSession([](ZephraSession*) {});
  std::printf("saved\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
