#pragma once
// A content service on loopback for the configuration files: every list
// request under /api/ is answered with the list the test sets (and its
// path recorded), and each file the list names is served under /files/.
// The server answers on its own threads, so the list and the record are
// guarded.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "testsupport/LoopbackServer.h"

class KOVApplicationFileManager;

namespace testsupport {

class ContentService {
 public:
  ContentService();

  // The address a file manager is given as its service.
  std::string baseURL() const { return server_.url(""); }
  LoopbackServer& server() { return server_; }

  // Serves the bytes at a path of their own and returns their list entry
  // (the CRC-32 of the bytes unless one is given).
  plat::Value file(const std::string& name, const std::string& bytes, int64_t version, int64_t crc = -1);
  // The list answered from now on: {"status", "version", "files"}.
  void answer(int64_t status, int64_t version, plat::Value::Array files);

  // The paths of the list requests so far, in order.
  std::vector<std::string> listPaths() const;
  size_t listRequests() const { return listPaths().size(); }
  // Requests for the files served so far.
  int fileHits() const;

  static int64_t crcOf(const std::string& bytes);

 private:
  mutable std::mutex lock_;
  plat::Value list_;
  std::vector<std::string> listPaths_;
  int served_ = 0;
  LoopbackServer server_;  // last: its handler uses the members above
};

// Turns the main run loop until the manager's update has ended and what it
// posted on the way has run; false when it did not end within the bound.
bool waitForUpdate(const KOVApplicationFileManager& manager);

}  // namespace testsupport
