#pragma once
// The app-cloud user id, kept in the standard user defaults.

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kZephraAppCloudUserIDKey = "net.zephra.agent.appCloudUserID";

class ZephraSharedData {
 public:
  static ZephraSharedData& instance();
  // An empty id removes the stored one.
  void storeAppCloudUserID(std::string_view userID);
  std::optional<std::string> storedAppCloudUserID() const;
};
