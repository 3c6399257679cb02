#pragma once
// The "config" manager: the files in <home>/Library/Caches/config/ and the
// state config.config beside them, from the content service at
// http://<host>/api/<app>/config/<list version>/<model>/<w>x<h>/<language>.

#include <string>

#include "services/KOVApplicationFileManager.h"

class KOVConfigFileManager : public KOVApplicationFileManager {
 public:
  // The content service's host; ours, replaceable for a private deployment.
  static constexpr const char* kServiceBaseURL = "http://content.zelvo.invalid";

  explicit KOVConfigFileManager(std::string serviceBaseURL = kServiceBaseURL)
      : serviceBaseURL_(std::move(serviceBaseURL)) {}

  std::string name() const override { return "config"; }
  std::string baseDirectory() const override;
  std::string requestUrl() const override;

  const std::string& serviceBaseURL() const { return serviceBaseURL_; }
  void setServiceBaseURL(std::string url) { serviceBaseURL_ = std::move(url); }
  // Whether a real service was named: the placeholder host names none.
  bool hasNamedService() const { return !serviceBaseURL_.empty() && serviceBaseURL_ != kServiceBaseURL; }

 private:
  std::string serviceBaseURL_;
};
