#pragma once
// A log record of the client: launch, terminate, error or event. Each turns
// itself into the dictionary that is stored and uploaded (attributes());
// the record's own fields are set at creation from one reading of the
// calendar clock.

#include <optional>
#include <string>

#include "foundation/Value.h"

class ORANBaseEvent {
 public:
  virtual ~ORANBaseEvent() = default;

  double ts() const { return ts_; }
  void setTs(double ts) { ts_ = ts; }
  const std::string& type() const { return type_; }
  const std::string& date() const { return date_; }
  void setDate(std::string date) { date_ = std::move(date); }
  const std::string& time() const { return time_; }
  void setTime(std::string time) { time_ = std::move(time); }
  const std::optional<std::string>& session_id() const { return session_id_; }
  void setSession_id(std::optional<std::string> id) { session_id_ = std::move(id); }

  // "date", "time" and "session_id" when set; subclasses add theirs.
  virtual plat::Value attributes() const;

 protected:
  explicit ORANBaseEvent(std::string type);

 private:
  double ts_ = 0;
  std::string type_;
  std::string date_;
  std::string time_;
  std::optional<std::string> session_id_;
};

// The dictionary's 32-bit integers: a count or a duration past the 32-bit
// range is written as the largest one, never as a wrapped negative.
plat::Value ORANInt32Value(int64_t value);
// The facade's current session id, or nullopt without a facade.
std::optional<std::string> ORANFacadeSessionID();
