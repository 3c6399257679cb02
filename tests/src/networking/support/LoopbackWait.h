#pragma once
// What the networking tests share: the main run loop turned until an
// outcome arrives (and then once more for what is already due), and a
// recorder of the requests a loopback server's handlers saw.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"

namespace networkingtest {

inline bool runUntil(const std::function<bool()>& done) {
  if (!testsupport::runMainLoopUntil(done, 20)) return false;
  while (plat::RunLoop::main().runOnce(0)) {
  }
  return true;
}

// Answers every request at a path with a JSON body and keeps what came.
struct Recorder {
  std::mutex mutex;
  std::vector<testsupport::RecordedRequest> seen;  // guarded by mutex
  void listen(testsupport::LoopbackServer& server, const std::string& path, std::string reply = "{}") {
    server.handle(path, [this, reply](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(mutex);
      seen.push_back(r);
      return testsupport::Reply(200, reply, "application/json");
    });
  }
  testsupport::RecordedRequest last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? testsupport::RecordedRequest{} : seen.back();
  }
};

}  // namespace networkingtest
