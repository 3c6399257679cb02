#pragma once
// PZSessionAppEventsState: one session's buffer of app events. Records
// ({"event": dictionary, "isImplicit": bool}) are accumulated as they are
// logged and move to the in-flight list when a send or a write of the
// events file starts; together the two lists hold at most 1000 records,
// events past that are counted as skipped.
//
// Threads: any; every member is guarded by the state's mutex, which callers
// take after PZAppEvents' own lock, never before.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Value.h"

class PZSessionAppEventsState {
 public:
  static constexpr size_t kMaxBufferedEvents = 1000;

  // Appends the record, or counts it as skipped when the buffer is full.
  void addEvent(plat::Value event, bool isImplicit);
  size_t getAccumulatedEventCount();
  // Empties the in-flight list and the skipped count.
  void clearInFlightAndStats();
  // Moves the accumulated records behind the in-flight ones; the in-flight
  // count after the move.
  size_t moveAccumulatedToInFlight();
  // The compact JSON array of the in-flight events (implicit ones only when
  // asked for); none when it would be empty.
  std::optional<std::string> jsonEncodeInFlightEvents(bool includeImplicitEvents);

  bool requestInFlight();
  void setRequestInFlight(bool value);
  plat::Value::Array accumulatedEvents();
  plat::Value::Array inFlightEvents();
  uint64_t numSkippedEventsDueToFullBuffer();
  void addSkippedEvents(uint64_t count);
  // Appends records read back from the events file.
  void appendInFlightEvents(plat::Value::Array records);
  // Drops the first `count` in-flight records and takes `skipped` off the
  // skipped count: what a write of the events file carried.
  void removeWrittenEvents(size_t count, uint64_t skipped);
  // The in-flight records' pending state: whether every one is implicit (yes
  // for none).
  bool allInFlightEventsImplicit();

 private:
  std::mutex mutex_;
  bool requestInFlight_ = false;                  // guarded by mutex_
  plat::Value::Array accumulatedEvents_;           // guarded by mutex_
  plat::Value::Array inFlightEvents_;              // guarded by mutex_
  uint64_t numSkippedEventsDueToFullBuffer_ = 0;  // guarded by mutex_
};
