#pragma once
// The exception the task library raises and hands on: a name and a reason,
// and for a combined failure the exceptions it combines.

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr const char* kFTInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kFTMultipleExceptionsException = "FTMultipleExceptionsException";

class FTException : public std::runtime_error {
 public:
  FTException(std::string name, const std::string& reason, std::vector<std::exception_ptr> exceptions = {})
      : std::runtime_error(reason), name_(std::move(name)), exceptions_(std::move(exceptions)) {}

  const std::string& name() const noexcept { return name_; }
  std::string reason() const { return what(); }
  // The exceptions a combined failure stands for, in completion order.
  const std::vector<std::exception_ptr>& exceptions() const noexcept { return exceptions_; }

 private:
  std::string name_;
  std::vector<std::exception_ptr> exceptions_;
};
