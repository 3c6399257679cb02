/*
 * Holds the one shared uploader behind a lock; the base methods here send nothing, and a report is
 * only logged by size.
 */
#include "analytics/zephra/ZephraUploads.h"

#include <mutex>

#include "analytics/zephra/ZephraSenderUploads.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

std::mutex gLock;
std::shared_ptr<ZephraUploads> gUploads;

}  // namespace

void ZephraUploads::setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>&) {}

bool ZephraUploads::sendSessionsData(const Data& report) {
  ZephraUtil::log(2, "Zephra: no sender installed; a report of " + std::to_string(report.size()) + " bytes is dropped");
  return true;
}

void ZephraUploads::startHeartBeater(double) {}

void ZephraUploads::install(std::shared_ptr<ZephraUploads> uploads) {
  std::lock_guard lock(gLock);
  gUploads = std::move(uploads);
}

std::shared_ptr<ZephraUploads> ZephraUploads::instance() {
  std::lock_guard lock(gLock);
  // Built under the lock on first use, so racing callers share one; after install(nullptr) the
  // next call builds a new default.
  if (!gUploads) gUploads = std::make_shared<ZephraSenderUploads>();
  return gUploads;
}
