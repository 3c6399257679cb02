// A program of its own for the second analytics client's tests: starts the
// client with both endpoints at the base URL it is given, marks a launch,
// records two events, then ends as the application does (will-terminate)
// and exits. Its home comes from $ZELVO_HOME, its bundle from
// $ZELVO_RESOURCES and the shared slots from $ZELVO_SLOTS_DIR.

#include <cstdio>

#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  OrivoAgentInternal::setLogHosts(argv[1], argv[1]);
  OrivoAgent::startWithAppkey("KEY", 1, std::nullopt);
  OrivoAgent::startSession();
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  internal.creatQueue().waitUntilAllOperationsAreFinished();
  internal.sendQueue().waitUntilAllOperationsAreFinished();
  OrivoAgent::event("child-event");
  OrivoAgent::event("child-event", std::string_view("label"));
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillTerminateNotification);
  std::puts("done");
  return 0;
}
