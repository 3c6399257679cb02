#include "analytics/orivo/ORANBaseEvent.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "analytics/orivo/ORANFacade.h"
#include "analytics/orivo/ORANUtil.h"
#include "sys/HostTime.h"

ORANBaseEvent::ORANBaseEvent(std::string type) : type_(std::move(type)) {
  ts_ = plat::calendarTimeSeconds();
  date_ = ORANUtil::dateString(ts_);
  time_ = ORANUtil::timeString(ts_);
}

plat::Value ORANBaseEvent::attributes() const {
  plat::Value dict = plat::Value::Dictionary{{"date", date_}, {"time", time_}};
  if (session_id_) dict.set("session_id", *session_id_);
  return dict;
}

plat::Value ORANInt32Value(int64_t value) {
  return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::optional<std::string> ORANFacadeSessionID() {
  ORANFacade* facade = ORANFacade::installed();
  if (facade == nullptr) return std::nullopt;
  return facade->sessionID();
}
