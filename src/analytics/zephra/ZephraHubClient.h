#pragma once
// The first analytics client as the services library's analytics facade
// sees it: each call goes to the Zephra facade. Main thread.

#include "services/KOVAnalyticsClients.h"

class ZephraHubClient final : public ZephraClient {
 public:
  // The one the start-up root installs; it lives until the process ends.
  static ZephraHubClient& shared();

  void startSession(std::string_view apiKey) override;
  void logEvent(std::string_view name) override;
  void logEvent(std::string_view name, const plat::Value& parameters) override;
  void logEventTimed(std::string_view name, bool timed) override;
  void logEventWithParametersTimed(std::string_view name, const plat::Value& parameters, bool timed) override;
  void endTimedEvent(std::string_view name, const plat::Value& parameters) override;
  void logPageView() override;
};
