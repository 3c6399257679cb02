#pragma once
// plat::Exception: what the system raises where a caller's misuse or a
// failed key-value access must unwind: a name ("NSInvalidArgumentException",
// "NSUnknownKeyException", ...), a reason and optional user info. Callers
// that turn it into a plat::Error read the three back.

#include <stdexcept>
#include <string>

#include "foundation/Value.h"

namespace plat {

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kUnknownKeyException = "NSUnknownKeyException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kRangeException = "NSRangeException";

class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason, Value userInfo = Value())
      : std::runtime_error(reason), name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

  const std::string& name() const noexcept { return name_; }
  const std::string& reason() const noexcept { return reason_; }
  const Value& userInfo() const noexcept { return userInfo_; }
  // How the exception reads in a log line or an error's description.
  std::string description() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
  Value userInfo_;
};

}  // namespace plat
