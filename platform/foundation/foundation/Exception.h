#pragma once
// plat::Exception: what the system raises on misuse, carrying a name and a
// reason (what() is the reason).

#include <stdexcept>
#include <string>

namespace plat {

inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";

class Exception : public std::runtime_error {
 public:
  Exception(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
};

}  // namespace plat
