// The app events' file as the next launch reads it back: any bytes give
// records or nothing, and merging them never drops what is in memory.
#include <cstdlib>

#include "FuzzSupport.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZSessionAppEventsState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<PZAppEvents::PersistedEvents> decoded =
      PZAppEvents::decodePersistedEvents(fuzzsupport::bytesOf(data, size));
  if (!decoded) return 0;
  PZSessionAppEventsState state;
  state.addEvent(plat::Value(plat::Value::Dictionary{{"_eventName", plat::Value("kept")}}), false);
  state.moveAccumulatedToInFlight();
  const size_t count = decoded->records.size();
  for (const plat::Value& record : decoded->records) {
    if (!record["event"].isDictionary() || !record["isImplicit"].isBool()) std::abort();
  }
  state.addSkippedEvents(decoded->numSkipped);
  state.appendInFlightEvents(std::move(decoded->records));
  const plat::Value::Array inFlight = state.inFlightEvents();
  if (inFlight.size() != count + 1 || inFlight[0]["event"]["_eventName"].stringOr("") != "kept") std::abort();
  (void)state.jsonEncodeInFlightEvents(true);
  return 0;
}
