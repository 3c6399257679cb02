#pragma once
// A name of this process's own for files that only it writes (a running
// session, a crash note, a store's pending changes): no other process on
// the machine had it, so such files need no lock between programs.

#include <string>

namespace plat {

// "<process id>-<start time in clock ticks after boot>"; the same for the
// whole life of the process.
std::string processInstanceName();
// Whether the process a name of that form was made by still runs.
bool processInstanceRunning(const std::string& name);

}  // namespace plat
