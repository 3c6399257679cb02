#pragma once
// Facts about the machine the program runs on.

#include <string>

namespace plat {

// The machine identifier: the environment variable ZELVO_MACHINE when set
// and not empty, otherwise the machine field of uname (e.g. "x86_64").
std::string machineIdentifier();

// The machine's name as other machines on the network see it (the host
// name), empty when unknown.
std::string deviceName();

}  // namespace plat
