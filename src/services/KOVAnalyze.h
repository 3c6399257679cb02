#pragma once
// The analytics facade: the one place the program reports usage. Every call
// is mapped onto the vocabularies of both analytics clients
// (KOVAnalyticsClients) and passed on; the facade keeps no state and checks
// nothing. Main thread only.
//
// Parameters are dictionaries of string keys (null for none). The second
// client takes a text label instead: the dictionary's last value in its own
// (key) order.

#include <string_view>

#include "foundation/Value.h"

class KOVAnalyze {
 public:
  static void logEvent(std::string_view name);
  static void beginEvent(std::string_view name);
  static void endEvent(std::string_view name);
  static void beginLogPageView(std::string_view page);
  static void endLogPageView(std::string_view page);
  static void logEvent(std::string_view name, const plat::Value& parameters);
  static void beginTimedEvent(std::string_view name, const plat::Value& parameters);
  static void endTimedEvent(std::string_view name, const plat::Value& parameters);
  // The second client only; the value becomes its label as text.
  static void logMobEvent(std::string_view name, const plat::Value& value);
  static void beginMobEvent(std::string_view name, const plat::Value& value);
  static void endMobEvent(std::string_view name, const plat::Value& value);
};
