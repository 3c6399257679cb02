// A reply of the second analytics client's online configuration: any bytes
// store nothing or values of the right types (integers for the policy and
// an interval of 10 to 86400 s, a dictionary of parameters, a text or a
// number for the time).
#include <cstdlib>

#include "FuzzSupport.h"
#include "analytics/orivo/OrivoAgent.h"
#include "foundation/UserDefaults.h"
#include "services/KOVAnalyticsClients.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  for (const char* key : {kOrivoReportPolicyKey, kOrivoReportIntervalKey, kOrivoLastConfigTimeKey, kOnlineParamsKey}) {
    defaults.removeObjectForKey(key);
  }
  OrivoAgent::applyOnlineConfigReply(fuzzsupport::bytesOf(data, size));
  const plat::Value policy = defaults.objectForKey(kOrivoReportPolicyKey);
  const plat::Value interval = defaults.objectForKey(kOrivoReportIntervalKey);
  const plat::Value time = defaults.objectForKey(kOrivoLastConfigTimeKey);
  const plat::Value params = defaults.objectForKey(kOnlineParamsKey);
  if (!policy.isNull() && !policy.isInteger()) std::abort();
  if (!interval.isNull() && (!interval.isInteger() || interval.integerValue() < 10 || interval.integerValue() > 86400)) {
    std::abort();
  }
  if (!time.isNull() && !time.isString() && !time.isNumber()) std::abort();
  if (!params.isNull() && !params.isDictionary()) std::abort();
  (void)OrivoAgent::getConfigParams("TimesToShowTip");
  return 0;
}
