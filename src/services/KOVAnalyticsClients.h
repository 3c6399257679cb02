#pragma once
// The calls the services library makes on the two analytics clients. The
// analytics module implements them; until it does, the start-up root
// installs recording stand-ins (KOVRecordingAnalytics). Before anything is
// installed the calls go nowhere. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

// The second analytics service's client: events with text labels, timed
// events, page views and online parameters.
class OrivoAgentClient {
 public:
  virtual ~OrivoAgentClient() = default;
  virtual void startWithAppkey(std::string_view appkey, int32_t reportPolicy,
                               std::optional<std::string> channelId) = 0;
  virtual void updateOnlineConfig() = 0;
  virtual void event(std::string_view name) = 0;
  virtual void event(std::string_view name, std::optional<std::string> label) = 0;
  virtual void beginEvent(std::string_view name) = 0;
  virtual void endEvent(std::string_view name) = 0;
  virtual void beginEvent(std::string_view name, std::optional<std::string> label) = 0;
  virtual void endEvent(std::string_view name, std::optional<std::string> label) = 0;
  virtual void beginLogPageView(std::string_view page) = 0;
  virtual void endLogPageView(std::string_view page) = 0;
};

// The first analytics service's client: sessions, events with parameter
// dictionaries (null for none), timed events and page views.
class ZephraClient {
 public:
  virtual ~ZephraClient() = default;
  virtual void startSession(std::string_view apiKey) = 0;
  virtual void logEvent(std::string_view name) = 0;
  virtual void logEvent(std::string_view name, const plat::Value& parameters) = 0;
  virtual void logEventTimed(std::string_view name, bool timed) = 0;
  virtual void logEventWithParametersTimed(std::string_view name, const plat::Value& parameters, bool timed) = 0;
  virtual void endTimedEvent(std::string_view name, const plat::Value& parameters) = 0;
  virtual void logPageView() = 0;
};

// The user default that holds the second client's online parameters; the
// client writes it, getConfigParams reads it.
inline constexpr const char* kOnlineParamsKey = "online_params";

class KOVAnalyticsClients {
 public:
  // Not owned: the installer keeps both alive until the process ends or it
  // installs others. Null removes a client.
  static void install(OrivoAgentClient* orivo, ZephraClient* zephra);
  // The installed clients, or ones that drop every call.
  static OrivoAgentClient& orivo();
  static ZephraClient& zephra();

  // The stored online parameter of that name as text: only what the user
  // default "online_params" holds, never the network. Nothing when no
  // parameters are stored or the name is absent.
  static std::optional<std::string> getConfigParams(std::string_view name);

  // A value as the clients' text: a string unchanged, a number in decimal
  // (true and false as 1 and 0), anything else as its JSON text; null gives
  // nothing.
  static std::optional<std::string> textOf(const plat::Value& value);
};
