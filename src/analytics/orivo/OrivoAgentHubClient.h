#pragma once
// The second analytics client as the services library's analytics facade
// sees it: each call goes to the OrivoAgent facade. Main thread.

#include "services/KOVAnalyticsClients.h"

class OrivoAgentHubClient final : public OrivoAgentClient {
 public:
  // The one the start-up root installs; it lives until the process ends.
  static OrivoAgentHubClient& shared();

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
};
