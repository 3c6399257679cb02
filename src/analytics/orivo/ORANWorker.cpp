/*
 * Posts one job's form text to the collectors, one address after another, until one accepts it.
 * main passes over an empty body; otherwise postData goes through the addresses of logURLs, and
 * postDataToServer deflates the text, posts it and judges the reply. An accepted job has its
 * records marked done before finishJob ends the run, and finishJob follows a refusal by every
 * address too.
 */
#include "analytics/orivo/ORANWorker.h"

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/Error.h"
#include "net/URLRequest.h"

void ORANWorker::main() {
  if (!json_.empty()) postData();
}

void ORANWorker::postData() {
  for (const std::string& url : OrivoAgentInternal::logURLs()) {
    if (postDataToServer(url)) break;
  }
  internal_.finishJob();
}

std::string ORANWorker::sdkHeader() {
  return ORANUtil::sdkTypeString() + "/" + ORANUtil::sdkVersionString() + " " +
         ORANUtil::urlEncode(ORANUtil::appDisplayNameString()) + "/" +
         ORANUtil::urlEncode(ORANUtil::appVersionString()) + " " + ORANUtil::deviceModelString() + "/" +
         ORANUtil::osVersionString() + " " + ORANUtil::md5Value(OrivoAgent::sharedInstance().appKeyString());
}

bool ORANWorker::postDataToServer(const std::string& url) {
  plat::URLRequest request(url);
  request.setCachePolicy(1);  // ignore locally cached data
  request.setHTTPMethod("POST");
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setValue(sdkHeader(), "X-Orivo-Sdk");
  request.setValue("deflate", "Content-encoding");
  const plat::Value::Data text(json_.begin(), json_.end());
  const std::optional<plat::Value::Data> body = ORANUtil::deflatedData(text);
  // The header above already announces deflate, so without a compressed body nothing is sent;
  // false moves postData on to the next address.
  if (!body) return false;
  request.setHTTPBody(std::string(body->begin(), body->end()));

  plat::Error error;
  const std::optional<std::string> reply = internal_.send(std::move(request), &error, kLargestUploadReply);
  // An empty reply is neither logged nor accepted: like a refusal it returns false, and the
  // records stay unmarked.
  if (reply && !reply->empty()) {
    ORANLog("(Response Applog) %s", reply->c_str());
    if (*reply == kOrivoSuccessReply) {
      internal_.markJobDone(sent_);
      return true;
    }
  } else if (!reply) {
    ORANLog("(Error   Applog) %s", error.localizedDescription().c_str());
  }
  return false;
}
