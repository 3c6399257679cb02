#pragma once
// The analytics facade: the one place the program reports usage events.
//
// Until the analytics clients are attached it keeps the most recent events
// in memory, in order, so that they can be inspected (and, later, handed
// on). Safe to call from any thread except the audio thread.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class KOVAnalyze {
 public:
  enum class Kind { Event, EndEvent, BeginPageView, EndPageView };
  struct Record {
    Kind kind;
    std::string name;
    plat::Value parameters;  // a dictionary, or null
  };

  // How many events are kept; older ones are dropped first.
  static constexpr size_t kCapacity = 256;

  static void logEvent(std::string_view name);
  static void logEvent(std::string_view name, const plat::Value& parameters);
  // Ends a timed event begun under the same name.
  static void endEvent(std::string_view name);
  static void endTimedEvent(std::string_view name, const plat::Value& parameters);
  // A page view: begun when the page appears, ended when it disappears.
  static void beginLogPageView(std::string_view page);
  static void endLogPageView(std::string_view page);

  // The kept events, oldest first; clearing forgets them.
  static std::vector<Record> recordedEvents();
  static void clearRecordedEvents();
};
