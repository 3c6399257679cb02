#pragma once
// The command loop of the test programs: lines read from standard input on
// a thread of their own, each carried out on the main run loop (where
// discovery and the controller live) before the next is read.

#include <functional>
#include <string>

// Runs the main run loop until `follow` answers false ("quit") or the input
// ends.
void followCommands(const std::function<bool(const std::string& line)>& follow);
