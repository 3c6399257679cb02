/*
 * Passes each call of the analytics interface on to the static Zephra functions and keeps no state
 * of its own. Event names arrive as text and are wrapped in a plat::Value, the form Zephra's event
 * calls are given here.
 */
#include "analytics/zephra/ZephraHubClient.h"

#include "analytics/zephra/Zephra.h"

ZephraHubClient& ZephraHubClient::shared() {
  // The static is initialised once, even with several first callers, and is never deleted, so
  // references to it stay valid.
  static ZephraHubClient* const client = new ZephraHubClient;  // lives until the process ends
  return *client;
}

void ZephraHubClient::startSession(std::string_view apiKey) { Zephra::startSession(apiKey); }

void ZephraHubClient::logEvent(std::string_view name) { Zephra::logEvent(plat::Value(name)); }

void ZephraHubClient::logEvent(std::string_view name, const plat::Value& parameters) {
  Zephra::logEvent(plat::Value(name), parameters);
}

void ZephraHubClient::logEventTimed(std::string_view name, bool timed) {
  Zephra::logEventTimed(plat::Value(name), timed);
}

void ZephraHubClient::logEventWithParametersTimed(std::string_view name, const plat::Value& parameters, bool timed) {
  Zephra::logEventWithParametersTimed(plat::Value(name), parameters, timed);
}

void ZephraHubClient::endTimedEvent(std::string_view name, const plat::Value& parameters) {
  Zephra::endTimedEvent(plat::Value(name), parameters);
}

void ZephraHubClient::logPageView() { Zephra::logPageView(); }
