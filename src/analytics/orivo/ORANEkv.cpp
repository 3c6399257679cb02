/*
 * Stamps a key-value record with the time it is built and turns it into a dictionary. A duration
 * appears there only if updateDu or setDu ran before attributes.
 */
#include "analytics/orivo/ORANEkv.h"

#include "analytics/orivo/ORANBaseEvent.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANUtil.h"
#include "sys/HostTime.h"

ORANEkv::ORANEkv(std::string id, std::optional<std::string> key, plat::Value values)
    : ts_(plat::calendarTimeSeconds()), id_(std::move(id)), key_(std::move(key)), values_(std::move(values)) {}

void ORANEkv::updateDu() { du_ = static_cast<int32_t>(ORANInt32Value(ORANMillisecondsSince(ts_)).integerValue()); }

plat::Value ORANEkv::attributes() const {
  plat::Value dict = plat::Value::Dictionary{{"id", id_}, {"ts", ts_}};
  size_t taken = 0;
  for (const auto& [key, value] : values_.dictionaryValue()) {
    // The counter is compared before it is raised, so ten entries pass with 0 to 9 and an eleventh
    // ends the loop.
    if (taken++ == kMaxEntries) break;
    if (!value.isString()) {
      ORANLog("(Warning) Orivo event's keys and values must be string ,key's max length 64 and value's max length 256");
      dict.set(key, value);
    } else {
      // Two long keys that are cut to the same bytes become one entry, the later value replacing
      // the earlier.
      dict.set(ORANUtil::getString(key, kMaxKeyBytes), ORANUtil::getString(value.stringValue(), kMaxValueBytes));
    }
  }
  if (du_ >= 1) dict.set("du", du_);
  return dict;
}
