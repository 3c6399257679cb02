#pragma once
// The event record: an event id with an optional label, count and duration.

#include <cstdint>
#include <string>

#include "analytics/orivo/ORANBaseEvent.h"

class ORANEvent : public ORANBaseEvent {
 public:
  // Labels are cut to this many bytes in the dictionary.
  static constexpr size_t kMaxLabelBytes = 256;

  ORANEvent() : ORANBaseEvent("event") {}

  const std::string& event_id() const { return event_id_; }
  void setEvent_id(std::string id) { event_id_ = std::move(id); }
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  int64_t acc() const { return acc_; }
  void setAcc(int64_t acc) { acc_ = acc; }
  // Milliseconds.
  int64_t du() const { return du_; }
  void setDu(int64_t du) { du_ = du; }
  const plat::Value& values() const { return values_; }
  void setValues(plat::Value values) { values_ = std::move(values); }

  // du = whole milliseconds since the record was made.
  void updateDu();

  // Base keys; "label" when not empty (cut to kMaxLabelBytes, with a
  // warning); "ts" when set; "tag" the event id; "acc" and "du" (32-bit)
  // when 1 or more; "session_id" the facade's.
  plat::Value attributes() const override;

 private:
  std::string event_id_;
  std::string label_;
  int64_t acc_ = 0;
  int64_t du_ = 0;
  plat::Value values_;
};

// Whole milliseconds from `since` to now, both in seconds since 1970.
int64_t ORANMillisecondsSince(double since);
