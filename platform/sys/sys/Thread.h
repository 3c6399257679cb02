#pragma once
// Threads: names, real-time scheduling and the main-thread test.

#include <string>

namespace plat {

// True on the process's initial thread.
bool isMainThread();

// Names the calling thread (at most 15 bytes are kept, as the kernel allows).
void setCurrentThreadName(const std::string& name);
std::string currentThreadName();

// Asks for first-in-first-out real-time scheduling at the highest priority
// for the calling thread; false when the system refuses it.
bool setCurrentThreadRealTimePriority();

}  // namespace plat
