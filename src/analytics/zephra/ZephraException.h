#pragma once
// The exception the client throws where a named exception with a reason is
// raised, e.g. "Malformed data" from the report readers.

#include <stdexcept>
#include <string>

class ZephraException : public std::runtime_error {
 public:
  ZephraException(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
};
