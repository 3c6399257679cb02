/*
 * Takes event records through two lists: they are accumulated, moved in flight, encoded, then
 * cleared or removed. Records go in at the back and a partial removal takes them from the front,
 * so their order is kept. Each method locks the same non-recursive mutex itself, so none may call
 * another while holding it. The list getters return copies, which can be out of date at once.
 */
#include "plaza/core/PZSessionAppEventsState.h"

#include <algorithm>
#include <cstddef>

#include "plaza/core/PZUtility.h"

void PZSessionAppEventsState::addEvent(plat::Value event, bool isImplicit) {
  std::lock_guard lock(mutex_);
  // Both lists count towards the limit: with 400 records accumulated and 600 in flight, the next
  // event only raises the skipped count. Testing and appending under one lock stops two threads
  // from both taking the last place.
  if (accumulatedEvents_.size() + inFlightEvents_.size() >= kMaxBufferedEvents) {
    ++numSkippedEventsDueToFullBuffer_;
    return;
  }
  accumulatedEvents_.emplace_back(
      plat::Value::Dictionary{{"event", std::move(event)}, {"isImplicit", plat::Value(isImplicit)}});
}

size_t PZSessionAppEventsState::getAccumulatedEventCount() {
  std::lock_guard lock(mutex_);
  return accumulatedEvents_.size();
}

void PZSessionAppEventsState::clearInFlightAndStats() {
  std::lock_guard lock(mutex_);
  inFlightEvents_.clear();
  numSkippedEventsDueToFullBuffer_ = 0;
}

size_t PZSessionAppEventsState::moveAccumulatedToInFlight() {
  std::lock_guard lock(mutex_);
  for (plat::Value& record : accumulatedEvents_) inFlightEvents_.push_back(std::move(record));
  // The records left here have been moved from, so they must go before the lock is released.
  accumulatedEvents_.clear();
  return inFlightEvents_.size();
}

std::optional<std::string> PZSessionAppEventsState::jsonEncodeInFlightEvents(bool includeImplicitEvents) {
  plat::Value::Array events;
  {
    std::lock_guard lock(mutex_);
    for (const plat::Value& record : inFlightEvents_) {
      if (!includeImplicitEvents && record["isImplicit"].boolValue()) continue;
      events.push_back(record["event"]);
    }
  }
  // The lock is already released, so encoding does not hold up threads that add events.
  if (events.empty()) return std::nullopt;
  return PZUtility::simpleJSONEncode(plat::Value(std::move(events)));
}

bool PZSessionAppEventsState::requestInFlight() {
  std::lock_guard lock(mutex_);
  return requestInFlight_;
}

void PZSessionAppEventsState::setRequestInFlight(bool value) {
  std::lock_guard lock(mutex_);
  requestInFlight_ = value;
}

plat::Value::Array PZSessionAppEventsState::accumulatedEvents() {
  std::lock_guard lock(mutex_);
  return accumulatedEvents_;
}

plat::Value::Array PZSessionAppEventsState::inFlightEvents() {
  std::lock_guard lock(mutex_);
  return inFlightEvents_;
}

uint64_t PZSessionAppEventsState::numSkippedEventsDueToFullBuffer() {
  std::lock_guard lock(mutex_);
  return numSkippedEventsDueToFullBuffer_;
}

void PZSessionAppEventsState::addSkippedEvents(uint64_t count) {
  std::lock_guard lock(mutex_);
  numSkippedEventsDueToFullBuffer_ += count;
}

void PZSessionAppEventsState::appendInFlightEvents(plat::Value::Array records) {
  std::lock_guard lock(mutex_);
  for (plat::Value& record : records) inFlightEvents_.push_back(std::move(record));
}

bool PZSessionAppEventsState::allInFlightEventsImplicit() {
  std::lock_guard lock(mutex_);
  for (const plat::Value& record : inFlightEvents_) {
    if (!record["isImplicit"].boolValue()) return false;
  }
  return true;
}

void PZSessionAppEventsState::removeWrittenEvents(size_t count, uint64_t skipped) {
  std::lock_guard lock(mutex_);
  // Both amounts are capped at what is there: taking 5 off a skipped count of 3 gives 0 instead of
  // wrapping round.
  count = std::min(count, inFlightEvents_.size());
  inFlightEvents_.erase(inFlightEvents_.begin(), inFlightEvents_.begin() + static_cast<std::ptrdiff_t>(count));
  numSkippedEventsDueToFullBuffer_ -= std::min(skipped, numSkippedEventsDueToFullBuffer_);
}
