/*
 * Forwards each call of the upload interface to process-wide services and holds no state itself,
 * so two instances act on the same sender, network status and beat.
 */
#include "analytics/zephra/ZephraSenderUploads.h"

#include "analytics/zephra/ZephraDataSender.h"
#include "analytics/zephra/ZephraHeartBeater.h"
#include "analytics/zephra/ZephraNetworkUtil.h"

void ZephraSenderUploads::setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>& queue) {
  ZephraDataSender::setupInstanceWithQueue(queue);
}

bool ZephraSenderUploads::sendSessionsData(const Data& report) {
  // Without a sender the answer is true, which ZephraSession takes as the report accepted: it then
  // empties its stored sessions.
  if (auto sender = ZephraDataSender::instance()) return sender->sendSessionsData(report);
  return true;
}

bool ZephraSenderUploads::everSentReportSuccessfully() const {
  auto sender = ZephraDataSender::instance();
  return sender && sender->everSentReportSuccessfully();
}

uint8_t ZephraSenderUploads::networkStatus() const {
  return static_cast<uint8_t>(ZephraNetworkUtil::networkStatus());
}

void ZephraSenderUploads::initNetworkReachability() { ZephraNetworkUtil::initNetworkReachability(); }

void ZephraSenderUploads::startHeartBeater(double seconds) { ZephraHeartBeater::createAndStartInstance(seconds); }

void ZephraSenderUploads::cleanup() { ZephraDataSender::cleanup(); }
