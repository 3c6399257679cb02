/*
 * Forwards each analytics call from the services library to the matching static function of
 * OrivoAgent, adding no state of its own. Names and pages pass through as views, so the caller's
 * text must stay alive for the whole call. Only the labelled event chooses between two targets.
 */
#include "analytics/orivo/OrivoAgentHubClient.h"

#include "analytics/orivo/OrivoAgent.h"

OrivoAgentHubClient& OrivoAgentHubClient::shared() {
  // Never deleted, so references handed out stay valid even while other statics are destroyed at
  // exit.
  static OrivoAgentHubClient* client = new OrivoAgentHubClient;  // lives until the process ends
  return *client;
}

void OrivoAgentHubClient::startWithAppkey(std::string_view appkey, int32_t reportPolicy,
                                          std::optional<std::string> channelId) {
  OrivoAgent::startWithAppkey(appkey, reportPolicy, std::move(channelId));
}

void OrivoAgentHubClient::updateOnlineConfig() { OrivoAgent::updateOnlineConfig(); }

void OrivoAgentHubClient::event(std::string_view name) { OrivoAgent::event(name); }

void OrivoAgentHubClient::event(std::string_view name, std::optional<std::string> label) {
  // The facade always hands a text; a missing one records the id as label.
  if (label) {
    // The view points into the by-value parameter, which lives until this call returns.
    OrivoAgent::event(name, std::string_view(*label));
  } else {
    OrivoAgent::event(name);
  }
}

void OrivoAgentHubClient::beginEvent(std::string_view name) { OrivoAgent::beginEvent(name); }

void OrivoAgentHubClient::endEvent(std::string_view name) { OrivoAgent::endEvent(name); }

void OrivoAgentHubClient::beginEvent(std::string_view name, std::optional<std::string> label) {
  // Unlike event, an absent label is passed on as an empty optional, not resolved here.
  OrivoAgent::beginEvent(name, label);
}

void OrivoAgentHubClient::endEvent(std::string_view name, std::optional<std::string> label) {
  OrivoAgent::endEvent(name, label);
}

void OrivoAgentHubClient::beginLogPageView(std::string_view page) { OrivoAgent::beginLogPageView(page); }

void OrivoAgentHubClient::endLogPageView(std::string_view page) { OrivoAgent::endLogPageView(page); }
