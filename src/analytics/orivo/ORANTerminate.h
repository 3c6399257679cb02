#pragma once
// The terminate record: how long the session ran, the pages seen and where.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analytics/orivo/ORANBaseEvent.h"

class ORANTerminate : public ORANBaseEvent {
 public:
  using PageView = std::pair<std::string, double>;  // page name, seconds

  explicit ORANTerminate(double duration = 0) : ORANBaseEvent("terminate"), duration_(duration) {}

  double duration() const { return duration_; }
  void setDuration(double duration) { duration_ = duration; }
  const std::vector<PageView>& pageViews() const { return pageViews_; }
  void setPageViews(std::vector<PageView> pageViews) { pageViews_ = std::move(pageViews); }
  // 0 means none.
  double latitude() const { return latitude_; }
  void setLatitude(double latitude) { latitude_ = latitude; }
  double longitude() const { return longitude_; }
  void setLongitude(double longitude) { longitude_ = longitude; }
  // Milliseconds since 1970 when the location was taken.
  int64_t gps_time() const { return gps_time_; }
  void setGps_time(int64_t gpsTime) { gps_time_ = gpsTime; }

  // Base keys; "duration"; "activities" when there are page views; "lat"
  // and "lng" when both are set; "gps_time" when 1 or more.
  plat::Value attributes() const override;

 private:
  double duration_ = 0;
  std::vector<PageView> pageViews_;
  double latitude_ = 0;
  double longitude_ = 0;
  int64_t gps_time_ = 0;
};
