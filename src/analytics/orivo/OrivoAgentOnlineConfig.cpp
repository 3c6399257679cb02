// OrivoAgent's online configuration.
#include <cstdlib>

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "net/URLRequest.h"
#include "services/KOVAnalyticsClients.h"

namespace {

// An integer of the reply: a number, or a text that is one whole integer.
std::optional<int64_t> integerOf(const plat::Value& value) {
  if (value.isNumber()) return value.integerValue();
  if (!value.isString() || value.stringValue().empty()) return std::nullopt;
  // strtoll leaves end at the first character it did not use, so only a text read to its
  // terminator counts: "30" gives 30, while "30s" stops at the s and gives nullopt. Empty text is
  // refused above because strtoll would read it as 0.
  char* end = nullptr;
  const long long parsed = std::strtoll(value.stringValue().c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return parsed;
}

}  // namespace

void OrivoAgent::updateOnlineConfig() {
  sharedInternal().creatQueue().addOperationWithBlock([] { updateOnlineConfigSync(); });
}

// Tries the hosts in the order given until one answers. Each request blocks, so updateOnlineConfig
// runs this on the client's queue. The notification follows even when no host answered: it tells
// observers that the attempt is over, not that it succeeded.
void OrivoAgent::updateOnlineConfigSync() {
  for (const std::string& url : OrivoAgentInternal::serviceURLs("/check_config_update")) {
    if (getOnlineConfigParams(url)) break;
  }
  plat::RunLoop::main().post([] { postOnlineConfigDidFinishedNotification(); });
}

plat::Value OrivoAgent::setConfigData() {
  OrivoAgent& agent = sharedInstance();
  plat::Value data = plat::Value::Dictionary{{"package", ORANUtil::appPackageNameString()},
                                             {"sdk_version", getAgentVersion()},
                                             {"appkey", agent.appKeyString()},
                                             {"sdk_type", ORANUtil::sdkTypeString()},
                                             {"type", "online_config"},
                                             {"channel", agent.channelIdString()},
                                             {"time", ORANUtil::timeString()}};
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  // applyOnlineConfigReply stores both values; a key with nothing stored is left out, not sent as
  // null.
  for (const char* key : {kOrivoReportPolicyKey, kOrivoLastConfigTimeKey}) {
    if (plat::Value value = defaults.objectForKey(key); !value.isNull()) data.set(key, std::move(value));
  }
  return data;
}

// True means that the host returned a nonempty body, not that the body was usable: the result of
// applyOnlineConfigReply is not passed on, so a reply that is no dictionary still ends the loop
// over the hosts.
bool OrivoAgent::getOnlineConfigParams(const std::string& url) {
  const std::optional<std::string> json = ORANUtil::JSONFragment(setConfigData());
  if (!json) return false;
  ORANLog("(Request  OnlineConfig) content=%s", json->c_str());
  plat::Error error;
  const std::optional<std::string> reply = postContentForm(url, *json, &error);
  if (!reply || reply->empty()) {
    ORANLog("(Error   OnlineConfig) %s", reply ? "" : error.localizedDescription().c_str());
    return false;
  }
  applyOnlineConfigReply(*reply);
  return true;
}

// Sends the JSON as one form field. It has to be URL-encoded, since an & inside it would otherwise
// end the field. checkAppUpdate posts through here too.
std::optional<std::string> OrivoAgent::postContentForm(const std::string& url, const std::string& json,
                                                       plat::Error* error) {
  plat::URLRequest request(url);
  request.setHTTPMethod("POST");
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setHTTPBody("content=" + ORANUtil::urlEncode(json));
  return sharedInternal().send(std::move(request), error, kLargestConfigReply);
}

bool OrivoAgent::applyOnlineConfigReply(std::string_view body) {
  const std::optional<plat::Value> parsed = ORANUtil::JSONValue(body);
  if (!parsed || !parsed->isDictionary()) return false;
  const plat::Value& reply = *parsed;
  ORANLog("(Response OnlineConfig) %.*s", static_cast<int>(body.size()), body.data());
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  // Gates only the time and the parameters below; the policy and the interval are applied from any
  // dictionary reply that carries them.
  const bool changed = reply["config_update"] == plat::Value("Yes");
  if (const std::optional<int64_t> policy = integerOf(reply[kOrivoReportPolicyKey])) {
    defaults.setInteger(*policy, kOrivoReportPolicyKey);
    defaults.synchronize();
    setReportPolicy(*policy);
  }
  if (const std::optional<int64_t> interval = integerOf(reply["report_interval"])) {
    // Out of range at either end gives 10: 600 stays 600, 5 becomes 10, and 100000 also becomes
    // 10, not 86400.
    const int64_t kept = (*interval >= 10 && *interval <= 86400) ? *interval : 10;
    defaults.setInteger(kept, kOrivoReportIntervalKey);
    setLogSendInterval(static_cast<double>(kept));
  }
  if (changed) {
    const plat::Value& time = reply[kOrivoLastConfigTimeKey];
    // setConfigData sends this time back with the next request.
    if (time.isString() || time.isNumber()) defaults.setObject(time, kOrivoLastConfigTimeKey);
    const plat::Value& params = reply[kOnlineParamsKey];
    if (params.isDictionary()) defaults.setObject(params, kOnlineParamsKey);
  }
  defaults.synchronize();
  return true;
}

// The parameters are read from the user defaults when this runs, so after a failed attempt
// observers get those stored earlier, or null if there are none.
void OrivoAgent::postOnlineConfigDidFinishedNotification() {
  plat::NotificationCenter::defaultCenter().post(kOrivoOnlineConfigDidFinishedNotification, &sharedInstance(),
                                                 getConfigParams());
}

std::optional<std::string> OrivoAgent::getConfigParams(std::string_view key) {
  return KOVAnalyticsClients::getConfigParams(key);
}

plat::Value OrivoAgent::getConfigParams() {
  plat::Value params = plat::UserDefaults::standardUserDefaults().objectForKey(kOnlineParamsKey);
  if (!params.isNull()) ORANLog("(online_params) present");
  return params;
}
