#pragma once
// The exception the task library raises and hands on: the system's exception
// (a name and a reason), and for a combined failure the exceptions it
// combines.

#include <exception>
#include <string>
#include <vector>

#include "foundation/Exception.h"

inline constexpr const char* kFTInternalInconsistencyException = plat::kInternalInconsistencyException;
inline constexpr const char* kFTMultipleExceptionsException = "FTMultipleExceptionsException";

class FTException : public plat::Exception {
 public:
  FTException(std::string name, std::string reason, std::vector<std::exception_ptr> exceptions = {})
      : plat::Exception(std::move(name), std::move(reason)), exceptions_(std::move(exceptions)) {}

  // The exceptions a combined failure stands for, in completion order.
  const std::vector<std::exception_ptr>& exceptions() const noexcept { return exceptions_; }

 private:
  std::vector<std::exception_ptr> exceptions_;
};
