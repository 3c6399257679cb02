#pragma once
// Stand-ins for both analytics clients that only remember the calls made
// on them, newest last, so the program's usage reports can be inspected
// until the real clients arrive. The oldest calls are dropped beyond
// kCapacity.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "services/KOVAnalyticsClients.h"

class KOVRecordingAnalytics final : public OrivoAgentClient, public ZephraClient {
 public:
  struct Call {
    std::string client;    // "Orivo" or "Zephra"
    std::string call;      // the client's call, e.g. "event:label:"
    std::string name;      // event, page or key; empty for logPageView
    // a label, parameters, the report policy or the timed flag; null when
    // none; {"parameters", "timed"} for a timed event with parameters
    plat::Value argument;
    friend bool operator==(const Call&, const Call&) = default;
  };

  static constexpr size_t kCapacity = 256;

  std::vector<Call> calls() const;
  void clear();

  void startWithAppkey(std::string_view appkey, int32_t reportPolicy, std::optional<std::string> channelId) override;
  void updateOnlineConfig() override;
  void event(std::string_view name) override;
  void event(std::string_view name, std::optional<std::string> label) override;
  void beginEvent(std::string_view name) override;
  void endEvent(std::string_view name) override;
  void beginEvent(std::string_view name, std::optional<std::string> label) override;
  void endEvent(std::string_view name, std::optional<std::string> label) override;
  void beginLogPageView(std::string_view page) override;
  void endLogPageView(std::string_view page) override;

  void startSession(std::string_view apiKey) override;
  void logEvent(std::string_view name) override;
  void logEvent(std::string_view name, const plat::Value& parameters) override;
  void logEventTimed(std::string_view name, bool timed) override;
  void logEventWithParametersTimed(std::string_view name, const plat::Value& parameters, bool timed) override;
  void endTimedEvent(std::string_view name, const plat::Value& parameters) override;
  void logPageView() override;

 private:
  void add(const char* client, const char* call, std::string_view name, plat::Value argument = {});

  mutable std::mutex mutex_;
  std::deque<Call> calls_;  // guarded by mutex_
};
