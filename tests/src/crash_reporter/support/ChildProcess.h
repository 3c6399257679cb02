#pragma once
// Runs a piece of a test in a forked child, so that it may install signal
// handlers, take signals and die without touching the test program. The
// parent waits for the child; nothing sleeps.

#include <functional>

// The child's wait status. The child runs `body` and leaves with
// _exit(its answer); it writes no core file.
int statusOfChild(const std::function<int()>& body);
