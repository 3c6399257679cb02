/*
 * Sets or unsets an environment variable for the object's lifetime, then restores its old value or
 * absence. The name is kept as a pointer, so its text must outlive the object.
 */
#include "testsupport/ScopedEnvironment.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace testsupport
