/*
 * Stands in for the configuration service: one handler answers the list requests from a stored
 * value, and each file gets a numbered path on the same loopback server. A test registers files
 * with file(), passes the entries it returns to answer(), lets a manager update, then reads the
 * recorded paths and hits.
 */
#include "support/ContentService.h"

#include <zlib.h>

#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "services/KOVApplicationFileManager.h"
#include "testsupport/RunLoopWait.h"

namespace testsupport {

ContentService::ContentService() {
  server_.handle("/api/.*", [this](const RecordedRequest& request) {
    std::lock_guard guard(lock_);
    listPaths_.push_back(request.path);
    return Reply(200, plat::toJson(list_), "application/json");
  });
}

int64_t ContentService::crcOf(const std::string& bytes) {
  return static_cast<int64_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A negative crc means it is computed; giving another value lets the entry disagree with the
// bytes. Paths come from the counter, not the name, so two files of one name are served apart, as
// /files/0 and /files/1. The entry carries the CRC as decimal text, the version as a number.
plat::Value ContentService::file(const std::string& name, const std::string& bytes, int64_t version, int64_t crc) {
  std::string path = "/files/";
  {
    std::lock_guard guard(lock_);
    path += std::to_string(served_++);
  }
  server_.serve(path, Body(bytes, "application/octet-stream"));
  return plat::Value::Dictionary{{"name", name},
                                 {"url", server_.url(path)},
                                 {"crc", std::to_string(crc < 0 ? crcOf(bytes) : crc)},
                                 {"version", version}};
}

void ContentService::answer(int64_t status, int64_t version, plat::Value::Array files) {
  std::lock_guard guard(lock_);
  list_ = plat::Value::Dictionary{{"status", status}, {"version", version}, {"files", std::move(files)}};
}

std::vector<std::string> ContentService::listPaths() const {
  std::lock_guard guard(lock_);
  return listPaths_;
}

// Copies the counter first, so lock_ is not held while the server is asked for its hits.
int ContentService::fileHits() const {
  int served;
  {
    std::lock_guard guard(lock_);
    served = served_;
  }
  int hits = 0;
  for (int i = 0; i < served; ++i) hits += server_.hits("/files/" + std::to_string(i));
  return hits;
}

bool waitForUpdate(const KOVApplicationFileManager& manager) {
  if (!runMainLoopUntil([&] { return !manager.isUpdating(); }, 20)) return false;
  while (plat::RunLoop::main().runOnce(0)) {
  }
  return true;
}

}  // namespace testsupport
