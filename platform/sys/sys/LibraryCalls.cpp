#include "sys/LibraryCalls.h"

#include <dlfcn.h>

namespace plat {

LibraryCalls::LibraryCalls(std::initializer_list<const char*> libraries) {
  for (const char* library : libraries) {
    // Never closed: what they hand out may be used until the run ends.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      complete_ = false;
      continue;
    }
    handles_.push_back(handle);
  }
}

void* LibraryCalls::lookUp(const char* name) const {
  for (void* handle : handles_) {
    if (void* found = dlsym(handle, name)) return found;
  }
  return nullptr;
}

}  // namespace plat
