/*
 * Holds one application's settings as plain values, filled through the setters; nothing here
 * fetches, checks or locks them.
 */
#pragma once
// PZFetchedAppSettings: an application's settings as the server keeps them.

#include <optional>
#include <string>

class PZFetchedAppSettings {
 public:
  // The application id given, or the default application id.
  explicit PZFetchedAppSettings(std::optional<std::string> appID = std::nullopt);

  bool supportsAttribution() const { return supportsAttribution_; }
  void setSupportsAttribution(bool v) { supportsAttribution_ = v; }
  bool supportsImplicitSdkLogging() const { return supportsImplicitSdkLogging_; }
  void setSupportsImplicitSdkLogging(bool v) { supportsImplicitSdkLogging_ = v; }
  bool enableLoginTooltip() const { return enableLoginTooltip_; }
  void setEnableLoginTooltip(bool v) { enableLoginTooltip_ = v; }
  // The text getters return references into this object, so a reference must not outlive it and
  // shows whatever a later setter stores.
  const std::optional<std::string>& serverAppName() const { return serverAppName_; }
  void setServerAppName(std::optional<std::string> v) { serverAppName_ = std::move(v); }
  const std::optional<std::string>& appID() const { return appID_; }
  // Storing none here leaves the id absent; the default id is applied only in the constructor.
  void setAppID(std::optional<std::string> v) { appID_ = std::move(v); }
  const std::optional<std::string>& loginTooltipContent() const { return loginTooltipContent_; }
  void setLoginTooltipContent(std::optional<std::string> v) { loginTooltipContent_ = std::move(v); }

 private:
  // Until a setter runs the flags read false and both texts read as absent.
  bool supportsAttribution_ = false;
  bool supportsImplicitSdkLogging_ = false;
  bool enableLoginTooltip_ = false;
  std::optional<std::string> serverAppName_;
  std::optional<std::string> appID_;
  std::optional<std::string> loginTooltipContent_;
};
