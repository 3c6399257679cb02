#pragma once
// Generic-password keychain items of one service: the main bundle's
// identifier with the given identifier appended. Each item is named by its
// key; values are bytes, texts or archived values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

// The client's keychain identifier.
inline constexpr const char* kZephraKeychainIdentifier = "net.zephra.agent";

class ZephraKeychainWrapper {
 public:
  using Data = plat::Value::Data;

  // None for an empty identifier.
  static std::unique_ptr<ZephraKeychainWrapper> create(std::string_view identifier);

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  std::optional<Data> dataForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  // An item whose data is not a valid archive reads as absent.
  std::optional<plat::Value> objectForKey(std::string_view key) const;

  // Adds the item, or replaces the data of an existing one.
  bool setData(const Data& data, std::string_view key);
  bool setString(std::string_view text, std::string_view key);
  bool setObject(const plat::Value& object, std::string_view key);
  bool updateValueData(const Data& data, std::string_view key);
  void removeObjectForKey(std::string_view key);

 private:
  explicit ZephraKeychainWrapper(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};
