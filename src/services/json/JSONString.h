#pragma once
// The library's JSON entry points for callers that hold no codec: a string
// wrapper read through one shared parser, and values written through one
// shared writer. Both are made on first use, live until the process ends and
// serve one caller at a time.

#include <optional>
#include <string>

#include "foundation/Value.h"

class JSONString {
 public:
  // nullopt stands for no text at all.
  explicit JSONString(std::optional<std::string> rawString) : rawString_(std::move(rawString)) {}

  const std::optional<std::string>& rawString() const noexcept { return rawString_; }
  // A dictionary or an array, else nullopt.
  std::optional<plat::Value> JSONValue() const;
  // Any value, else nullopt.
  std::optional<plat::Value> JSONFragmentValue() const;

 private:
  std::optional<std::string> rawString_;
};

// A dictionary or an array as JSON text, else nullopt.
std::optional<std::string> JSONRepresentation(const plat::Value& value);
// Any value as JSON text, else nullopt.
std::optional<std::string> JSONFragment(const plat::Value& value);
