#pragma once
// plat::Error: an error handed on to a caller, a delegate or a completion
// block: a domain, a code and a user-info dictionary.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace plat {

// User-info keys shared across the code base.
inline constexpr const char* kErrorDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kErrorFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kErrorRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
// An earlier error, stored as the Value form of an Error (see toValue()).
inline constexpr const char* kErrorUnderlyingKey = "NSUnderlyingError";

class Error {
 public:
  Error() = default;
  Error(std::string domain, int64_t code, Value userInfo = Value::Dictionary{});

  const std::string& domain() const noexcept { return domain_; }
  int64_t code() const noexcept { return code_; }
  // Always a dictionary (possibly empty).
  const Value& userInfo() const noexcept { return userInfo_; }

  // The description under kErrorDescriptionKey, or a generic text naming
  // the domain and the code.
  std::string localizedDescription() const;
  // The text under kErrorFailureReasonKey, empty when there is none.
  std::string localizedFailureReason() const;
  // The error under kErrorUnderlyingKey, if any.
  std::optional<Error> underlyingError() const;

  // An error as a Value dictionary {"domain", "code", "userInfo"}, so that it
  // can travel inside notification payloads and other user infos.
  Value toValue() const;
  // The reverse of toValue(); nullopt when the value is not such a dictionary.
  static std::optional<Error> fromValue(const Value& value);

  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.code_ == b.code_ && a.domain_ == b.domain_ && a.userInfo_ == b.userInfo_;
  }

 private:
  std::string domain_;
  int64_t code_ = 0;
  Value userInfo_ = Value::Dictionary{};
};

}  // namespace plat
