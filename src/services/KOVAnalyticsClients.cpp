/*
 * Keeps one process-wide pointer per analytics client and hands out references through it, falling
 * back to a shared silent object whose methods do nothing, so callers need no null test. The
 * pointers are looked at afresh on each call: a reference kept across install still names the
 * former client. Stored parameters take a separate path, from the user defaults through textOf,
 * and do not touch the clients.
 */
#include "services/KOVAnalyticsClients.h"

#include <cstdio>

#include "foundation/Json.h"
#include "foundation/UserDefaults.h"

namespace {

class SilentOrivo final : public OrivoAgentClient {
 public:
  void startWithAppkey(std::string_view, int32_t, std::optional<std::string>) override {}
  void updateOnlineConfig() override {}
  void event(std::string_view) override {}
  void event(std::string_view, std::optional<std::string>) override {}
  void beginEvent(std::string_view) override {}
  void endEvent(std::string_view) override {}
  void beginEvent(std::string_view, std::optional<std::string>) override {}
  void endEvent(std::string_view, std::optional<std::string>) override {}
  void beginLogPageView(std::string_view) override {}
  void endLogPageView(std::string_view) override {}
};

class SilentZephra final : public ZephraClient {
 public:
  void startSession(std::string_view) override {}
  void logEvent(std::string_view) override {}
  void logEvent(std::string_view, const plat::Value&) override {}
  void logEventTimed(std::string_view, bool) override {}
  void logEventWithParametersTimed(std::string_view, const plat::Value&, bool) override {}
  void endTimedEvent(std::string_view, const plat::Value&) override {}
  void logPageView() override {}
};

SilentOrivo gSilentOrivo;
SilentZephra gSilentZephra;
OrivoAgentClient* gOrivo = nullptr;
ZephraClient* gZephra = nullptr;

}  // namespace

// Both pointers are replaced together, so changing one client means passing the other again; a
// null in its place silences it.
void KOVAnalyticsClients::install(OrivoAgentClient* orivo, ZephraClient* zephra) {
  gOrivo = orivo;
  gZephra = zephra;
}

OrivoAgentClient& KOVAnalyticsClients::orivo() { return gOrivo ? *gOrivo : gSilentOrivo; }

ZephraClient& KOVAnalyticsClients::zephra() { return gZephra ? *gZephra : gSilentZephra; }

std::optional<std::string> KOVAnalyticsClients::getConfigParams(std::string_view name) {
  // Held in a local because found is a pointer obtained from it and is used until textOf has built
  // the returned string.
  const plat::Value params = plat::UserDefaults::standardUserDefaults().objectForKey(kOnlineParamsKey);
  const plat::Value* found = params.find(name);
  if (!found) return std::nullopt;
  return textOf(*found);
}

std::optional<std::string> KOVAnalyticsClients::textOf(const plat::Value& value) {
  if (value.isNull()) return std::nullopt;
  if (value.isString()) return value.stringValue();
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isReal()) {
    char text[32];
    // Fifteen significant digits keep 0.1 as "0.1" and print 2.0 as "2". Long results such as
    // -1.23456789012345e-308 take 22 characters, within the buffer.
    std::snprintf(text, sizeof text, "%.15g", value.realValue());
    return text;
  }
  return plat::toJson(value);
}
