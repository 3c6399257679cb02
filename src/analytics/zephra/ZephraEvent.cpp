/*
 * Records named events and turns them into a binary record or an archive, and back from the
 * archive. Constructing an event stamps its start, merges its first parameters and draws its
 * number; a timed event has a duration once its end is set. Reads and merges of the parameters go
 * through the event's lock, while the other fields have no lock and rely on the serial queue.
 */
#include "analytics/zephra/ZephraEvent.h"

#include <cstdio>

#include "analytics/zephra/ZephraAutoIncrement.h"
#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraProtocolData.h"

std::string zephraValueDescription(const plat::Value& value) {
  switch (value.type()) {
    case plat::Value::Type::String: return value.stringValue();
    case plat::Value::Type::Bool: return value.boolValue() ? "1" : "0";
    case plat::Value::Type::Integer: return std::to_string(value.integerValue());
    case plat::Value::Type::Real: {
      char text[32];
      // 17 significant digits are enough to read the same double back: 0.5 gives "0.5", but 0.1
      // gives "0.10000000000000001". The longest result, with sign and exponent, fits the 32
      // bytes.
      std::snprintf(text, sizeof text, "%.17g", value.realValue());
      return text;
    }
    default: return {};
  }
}

ZephraEvent::ZephraEvent(std::string name, bool timed, const plat::Value::Dictionary& parameters)
    : name_(std::move(name)), started_(ZephraClock::now()), timed_(timed) {
  updateParameters(parameters);
  updateID();
}

// Returns a copy made under the lock, so the caller can go through it while another merge runs.
plat::Value::Dictionary ZephraEvent::parameters() const {
  std::lock_guard lock(parametersMutex_);
  return parameters_;
}

void ZephraEvent::updateID() { eventLogId_ = ZephraAutoIncrement::instance().nextCountFor(ZephraAutoIncrement::kEvents); }

void ZephraEvent::updateParameters(const plat::Value::Dictionary& parameters) {
  if (parameters.empty()) return;
  std::lock_guard lock(parametersMutex_);
  // The merge is built on a copy so that it applies whole or not at all. With 9 stored, two new
  // keys make 11 and nothing changes; with 10 stored, a new value for an existing key keeps 10 and
  // is applied. Values of other types are skipped and do not count.
  plat::Value::Dictionary merged = parameters_;
  for (const auto& [key, value] : parameters) {
    if (value.isString() || value.isNumber()) merged[key] = value;
  }
  if (merged.size() <= kMaxParameters) parameters_ = std::move(merged);
}

int64_t ZephraEvent::startOffsetFromSessionStart(Date sessionStart) const {
  return ZephraProtocolData::timeIntervalFrom(sessionStart, started_);
}

int64_t ZephraEvent::duration() const {
  if (!timed_ || !ended_) return 0;
  return ZephraProtocolData::timeIntervalFrom(started_, ended_);
}

ZephraEvent::Data ZephraEvent::dataRelativeToSessionStart(Date sessionStart) const {
  Data data;
  // One copy serves both the count and the pairs below, so the two agree even if a merge comes
  // between. Calling parameters() twice could write a count that does not fit the pairs.
  const auto parameters = this->parameters();
  ZephraProtocolData::appendUshort(eventLogId_, data);
  ZephraProtocolData::appendString(name_, data);
  ZephraProtocolData::appendUshort(static_cast<int64_t>(parameters.size()), data);
  for (const auto& [key, value] : parameters) {
    ZephraProtocolData::appendString(key, data);
    ZephraProtocolData::appendString(zephraValueDescription(value), data);
  }
  ZephraProtocolData::appendLong(startOffsetFromSessionStart(sessionStart), data);
  ZephraProtocolData::appendLong(duration(), data);
  return data;
}

plat::Value ZephraEvent::archive() const {
  plat::Value archive(plat::Value::Dictionary{});
  archive.set("name", plat::Value(name_));
  archive.set("started", plat::Value(started_));
  // The end is stored only when there is one, so an event still running reads back as
  // unterminated.
  if (ended_) archive.set("ended", plat::Value(*ended_));
  archive.set("timed", plat::Value(timed_));
  archive.set("parameters", plat::Value(parameters()));
  archive.set("automaticallyEnded", plat::Value(automaticallyEnded_));
  archive.set("eventLogId", plat::Value(eventLogId_));
  return archive;
}

std::shared_ptr<ZephraEvent> ZephraEvent::fromArchive(const plat::Value& archive) {
  if (!archive["name"].isString()) return nullptr;
  // The private constructor draws no event number and leaves the start unset; both come from the
  // archive. No lock is needed for the parameters, as nobody else holds the event yet.
  std::shared_ptr<ZephraEvent> event(new ZephraEvent());
  event->name_ = archive["name"].stringValue();
  event->started_ = archive["started"].dateValue();
  if (archive["ended"].isDate()) event->ended_ = archive["ended"].dateValue();
  event->timed_ = archive["timed"].boolValue();
  event->parameters_ = archive["parameters"].dictionaryValue();
  event->automaticallyEnded_ = archive["automaticallyEnded"].boolValue();
  event->eventLogId_ = archive["eventLogId"].integerValue();
  return event;
}
