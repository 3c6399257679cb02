#pragma once
// An app link: the web URL it was resolved from, the apps that can open its
// content in order of preference, and the web URL to fall back on (absent:
// no fallback).

#include <optional>
#include <string>
#include <vector>

#include "plaza/app_links/FTAppLinkTarget.h"

class FTAppLink {
 public:
  FTAppLink(std::string sourceURL, std::vector<FTAppLinkTarget> targets, std::optional<std::string> webURL)
      : sourceURL_(std::move(sourceURL)), targets_(std::move(targets)), webURL_(std::move(webURL)) {}

  const std::string& sourceURL() const { return sourceURL_; }
  const std::vector<FTAppLinkTarget>& targets() const { return targets_; }
  const std::optional<std::string>& webURL() const { return webURL_; }

  friend bool operator==(const FTAppLink&, const FTAppLink&) = default;

 private:
  std::string sourceURL_;
  std::vector<FTAppLinkTarget> targets_;
  std::optional<std::string> webURL_;
};
