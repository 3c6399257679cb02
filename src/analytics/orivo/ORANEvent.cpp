/*
 * Turns an event into its dictionary on top of the base record's keys, and measures elapsed
 * milliseconds for it and for the key-value record.
 */
#include "analytics/orivo/ORANEvent.h"

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANUtil.h"
#include "foundation/SystemLog.h"
#include "sys/HostTime.h"

int64_t ORANMillisecondsSince(double since) {
  // Each time is cut to whole milliseconds before the subtraction, so 10.0019 to 10.0021 gives
  // 10002 - 10001 = 1.
  return static_cast<int64_t>(plat::calendarTimeSeconds() * 1000.0) - static_cast<int64_t>(since * 1000.0);
}

void ORANEvent::updateDu() { du_ = ORANMillisecondsSince(ts()); }

plat::Value ORANEvent::attributes() const {
  plat::Value dict = ORANBaseEvent::attributes();
  if (!label_.empty()) {
    if (label_.size() > kMaxLabelBytes) {
      ORANSystemLog("(Warning) Orivo event label (%s) max bytes length > %zu", plat::logExcerpt(label_).c_str(),
                    kMaxLabelBytes);
      dict.set("label", ORANUtil::getString(label_, kMaxLabelBytes));
    } else {
      dict.set("label", label_);
    }
  }
  if (ts() != 0) dict.set("ts", ts());
  dict.set("tag", event_id_);
  if (acc_ >= 1) dict.set("acc", ORANInt32Value(acc_));
  // A clock set back between the two readings makes the duration negative, and it is then left out
  // just as 0 is.
  if (du_ >= 1) dict.set("du", ORANInt32Value(du_));
  if (std::optional<std::string> session = ORANFacadeSessionID()) dict.set("session_id", std::move(*session));
  return dict;
}
