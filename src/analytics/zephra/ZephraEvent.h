#pragma once
// One recorded event: a name, up to 10 string or number parameters, and for
// a timed event its end.
//
// Threads: recorded and ended on the client's serial queue; the parameters
// are also guarded by the event's own lock while they are merged or read.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Value.h"

class ZephraEvent {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  static constexpr size_t kMaxParameters = 10;

  // Started now, numbered with the next event number.
  explicit ZephraEvent(std::string name, bool timed = false, const plat::Value::Dictionary& parameters = {});

  const std::string& name() const { return name_; }
  Date started() const { return started_; }
  std::optional<Date> ended() const { return ended_; }
  void setEnded(std::optional<Date> ended) { ended_ = ended; }
  bool timed() const { return timed_; }
  bool automaticallyEnded() const { return automaticallyEnded_; }
  void setAutomaticallyEnded(bool value) { automaticallyEnded_ = value; }
  plat::Value::Dictionary parameters() const;
  int64_t eventLogId() const { return eventLogId_; }

  // Takes the next event number.
  void updateID();
  // Merges string and number values into the parameters; a merge that
  // would leave more than 10 changes nothing.
  void updateParameters(const plat::Value::Dictionary& parameters);
  bool isUnterminated() const { return timed_ && !ended_; }
  int64_t startOffsetFromSessionStart(Date sessionStart) const;
  // Milliseconds from start to end of an ended timed event, else 0.
  int64_t duration() const;
  // The binary event record, its offsets relative to the session start.
  Data dataRelativeToSessionStart(Date sessionStart) const;

  // Archive: "name", "started", "ended", "timed", "parameters",
  // "automaticallyEnded", "eventLogId". A record without a name is refused.
  plat::Value archive() const;
  static std::shared_ptr<ZephraEvent> fromArchive(const plat::Value& archive);

 private:
  ZephraEvent() = default;

  std::string name_;
  Date started_{};
  std::optional<Date> ended_;
  bool timed_ = false;
  bool automaticallyEnded_ = false;
  mutable std::mutex parametersMutex_;
  plat::Value::Dictionary parameters_;
  int64_t eventLogId_ = 0;
};

// The text a parameter value is written as: a string itself, a number in
// its shortest decimal form.
std::string zephraValueDescription(const plat::Value& value);
