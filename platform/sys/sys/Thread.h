#pragma once
// Threads: names and the main-thread test.

#include <string>

namespace plat {

// True on the process's initial thread.
bool isMainThread();

// Names the calling thread (at most 15 bytes are kept, as the kernel allows).
void setCurrentThreadName(const std::string& name);
std::string currentThreadName();

}  // namespace plat
