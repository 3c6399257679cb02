#pragma once
// The crash reporter's log: one line at a time to standard error, or to a
// handler (tests install one to read what was said).

#include <functional>
#include <string_view>

// Writes one line (printf format, no newline needed).
void RPCrashLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

using RPCrashLogHandler = std::function<void(std::string_view line)>;
// Replaces where lines go; an empty handler restores standard error.
// Returns the previous handler. Not for use while other threads log.
RPCrashLogHandler RPCrashSetLogHandler(RPCrashLogHandler handler);
