/*
 * Shuts the client down before and after each test, so that the uploads side is swapped and the
 * session limit reset while no client runs.
 */
#include "ZephraClientFixture.h"

#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "ui/UIApplication.h"

namespace zephratest {

ZephraClientFixture::ZephraClientFixture() {
  Zephra::shutdown();
  ZephraSession::setMaxSessions(ZephraSession::kDefaultMaxSessions);
  ZephraUploads::install(uploads_);
  plat::UIApplication::sharedApplication().reset();
}

ZephraClientFixture::~ZephraClientFixture() {
  Zephra::shutdown();
  ZephraUploads::install(nullptr);
  ZephraSession::setMaxSessions(ZephraSession::kDefaultMaxSessions);
  plat::UIApplication::sharedApplication().reset();
}

void ZephraClientFixture::drain() {
  // The empty block gets its turn after the blocks queued before it; without a client there is no
  // queue to wait for.
  if (auto impl = ZephraImpl::existingInstance()) impl->withSession([](ZephraSession*) {});
}

}  // namespace zephratest
