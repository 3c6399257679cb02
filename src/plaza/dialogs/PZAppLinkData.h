#pragma once
// PZAppLinkData: what an incoming app link said — its target, the legacy
// action lists, the referer's data and every parameter of the opened URL.
// URLs are kept as their text.

#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

class PZAppLinkData {
 public:
  using Params = std::map<std::string, std::string>;

  // The legacy form: "target_url", "pz_action_ids" and "pz_action_types".
  explicit PZAppLinkData(const std::string& url);
  // The forms read from "pz_applink_args" and "al_applink_data".
  PZAppLinkData(std::string url, std::optional<std::string> targetURL, Params originalParams,
                std::optional<plat::Value::Dictionary> arguments);
  PZAppLinkData(std::string url, std::optional<std::string> targetURL, std::optional<std::string> ref,
                std::optional<std::string> userAgent, std::optional<plat::Value::Dictionary> refererData,
                Params originalParams);

  // The legacy form, kept only when valid.
  static std::optional<PZAppLinkData> createFromURL(const std::string& url);

  const std::optional<std::string>& targetURL() const { return targetURL_; }
  const std::optional<std::vector<std::string>>& actionTypes() const { return actionTypes_; }
  const std::optional<std::vector<std::string>>& actionIDs() const { return actionIDs_; }
  const std::optional<std::string>& ref() const { return ref_; }
  const std::optional<std::string>& userAgent() const { return userAgent_; }
  const std::optional<plat::Value::Dictionary>& refererData() const { return refererData_; }
  const Params& originalQueryParameters() const { return originalQueryParameters_; }
  const std::string& originalURL() const { return originalURL_; }
  const std::optional<plat::Value::Dictionary>& arguments() const { return arguments_; }

  // Some target, action list or ref is present.
  bool isValid() const;
  std::string description() const;

 private:
  std::optional<std::string> targetURL_;
  std::optional<std::vector<std::string>> actionTypes_, actionIDs_;
  std::optional<std::string> ref_, userAgent_;
  std::optional<plat::Value::Dictionary> refererData_;
  Params originalQueryParameters_;
  std::string originalURL_;
  std::optional<plat::Value::Dictionary> arguments_;
};
