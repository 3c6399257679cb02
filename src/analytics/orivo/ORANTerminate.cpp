/*
 * Extends the base dictionary with the session's length, pages and place, leaving out the optional
 * parts that were not given.
 */
#include "analytics/orivo/ORANTerminate.h"

plat::Value ORANTerminate::attributes() const {
  plat::Value dict = ORANBaseEvent::attributes();
  dict.set("duration", duration_);
  if (!pageViews_.empty()) {
    plat::Value::Array activities;
    // Each page becomes a two-element array in list order, such as ["Home", 12.5].
    for (const auto& [page, seconds] : pageViews_) activities.push_back(plat::Value::Array{page, seconds});
    dict.set("activities", std::move(activities));
  }
  if (latitude_ != 0 && longitude_ != 0) {
    dict.set("lat", latitude_);
    dict.set("lng", longitude_);
  }
  if (gps_time_ >= 1) dict.set("gps_time", gps_time_);
  return dict;
}
