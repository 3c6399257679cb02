/*
 * Passes each report on at once through the client accessors, so a newly installed client receives
 * the very next one. Calls with a parameter dictionary give it whole to Zephra, then reduce it
 * with labelValue and reach Orivo through the Mob methods, where textOf makes the label.
 */
#include "services/KOVAnalyze.h"

#include "services/KOVAnalyticsClients.h"

namespace {

// With {"a": 1, "b": "x"} the label is "x". The empty test must come first, since rbegin of an
// empty dictionary has no element to read.
plat::Value labelValue(const plat::Value& parameters) {
  const auto& entries = parameters.dictionaryValue();
  if (entries.empty()) return {};
  return entries.rbegin()->second;
}

}  // namespace

void KOVAnalyze::logEvent(std::string_view name) {
  KOVAnalyticsClients::orivo().event(name);
  KOVAnalyticsClients::zephra().logEvent(name);
}

void KOVAnalyze::beginEvent(std::string_view name) {
  KOVAnalyticsClients::orivo().beginEvent(name);
  // The true flag starts a timed event, which endEvent closes through endTimedEvent under the same
  // name.
  KOVAnalyticsClients::zephra().logEventTimed(name, true);
}

void KOVAnalyze::endEvent(std::string_view name) {
  KOVAnalyticsClients::orivo().endEvent(name);
  KOVAnalyticsClients::zephra().endTimedEvent(name, {});
}

void KOVAnalyze::beginLogPageView(std::string_view page) {
  KOVAnalyticsClients::orivo().beginLogPageView(page);
  // The page name reaches Orivo only; Zephra's call takes no argument.
  KOVAnalyticsClients::zephra().logPageView();
}

// Zephra's page view was already logged at the beginning and has no matching end call.
void KOVAnalyze::endLogPageView(std::string_view page) { KOVAnalyticsClients::orivo().endLogPageView(page); }

void KOVAnalyze::logEvent(std::string_view name, const plat::Value& parameters) {
  KOVAnalyticsClients::zephra().logEvent(name, parameters);
  logMobEvent(name, labelValue(parameters));
}

void KOVAnalyze::beginTimedEvent(std::string_view name, const plat::Value& parameters) {
  KOVAnalyticsClients::zephra().logEventWithParametersTimed(name, parameters, true);
  beginMobEvent(name, labelValue(parameters));
}

void KOVAnalyze::endTimedEvent(std::string_view name, const plat::Value& parameters) {
  KOVAnalyticsClients::zephra().endTimedEvent(name, parameters);
  endMobEvent(name, labelValue(parameters));
}

void KOVAnalyze::logMobEvent(std::string_view name, const plat::Value& value) {
  KOVAnalyticsClients::orivo().event(name, KOVAnalyticsClients::textOf(value));
}

void KOVAnalyze::beginMobEvent(std::string_view name, const plat::Value& value) {
  KOVAnalyticsClients::orivo().beginEvent(name, KOVAnalyticsClients::textOf(value));
}

void KOVAnalyze::endMobEvent(std::string_view name, const plat::Value& value) {
  KOVAnalyticsClients::orivo().endEvent(name, KOVAnalyticsClients::textOf(value));
}
