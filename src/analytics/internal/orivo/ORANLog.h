#pragma once
// The client's log lines.
//
// ORANLog is the client log: diagnostics written as "Orivo: <message>" only
// while the log flag is set (the client's facade sets it). ORANSystemLog
// writes whatever the flag, for the few warnings that must always show.
// Lines go to standard error unless a handler takes them. Safe from any
// thread.

#include <functional>
#include <string>

void ORANLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ORANSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ORANSetLogEnabled(bool enabled);
bool ORANLogEnabled();

// Takes every line instead of standard error; an empty handler restores it.
void ORANSetLogHandler(std::function<void(const std::string&)> handler);
