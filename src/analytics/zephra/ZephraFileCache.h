#pragma once
// Archive files named by a prefix, the API key and the agent version:
// "<dir>/zephraCache_<prefix>_<key>_<version>.archive" ("" for the version
// of an entry not bound to it).

#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"

class ZephraFileCache {
 public:
  // Creates the one cache when there is none; a later call keeps it as it is.
  static ZephraFileCache& createInstance(std::string apiKey, std::string agentVersion);
  static ZephraFileCache* instance();
  static void cleanup();

  ZephraFileCache(std::string apiKey, std::string agentVersion)
      : apiKey_(std::move(apiKey)), agentVersion_(std::move(agentVersion)) {}

  std::string createFilePath(const std::string& prefix, bool forCurrentAgentVersion = true) const;
  // The entry's path, or none when it could not be written.
  std::optional<std::string> save(const plat::Value& object, const std::string& prefix,
                                  bool forCurrentAgentVersion = true) const;
  // None when missing; a damaged entry is deleted and reads as none.
  std::optional<plat::Value> get(const std::string& prefix, bool forCurrentAgentVersion = true) const;
  bool remove(const std::string& prefix, bool forCurrentAgentVersion = true) const;

 private:
  std::string apiKey_;
  std::string agentVersion_;
};
