#pragma once
// One app that can show an app link's content: the URL that opens it there,
// the app's store identifier and its name (each may be absent).

#include <optional>
#include <string>

class FTAppLinkTarget {
 public:
  FTAppLinkTarget(std::optional<std::string> url, std::optional<std::string> appStoreId,
                  std::optional<std::string> appName)
      : url_(std::move(url)), appStoreId_(std::move(appStoreId)), appName_(std::move(appName)) {}

  const std::optional<std::string>& URL() const { return url_; }
  const std::optional<std::string>& appStoreId() const { return appStoreId_; }
  const std::optional<std::string>& appName() const { return appName_; }

  friend bool operator==(const FTAppLinkTarget&, const FTAppLinkTarget&) = default;

 private:
  std::optional<std::string> url_;
  std::optional<std::string> appStoreId_;
  std::optional<std::string> appName_;
};
