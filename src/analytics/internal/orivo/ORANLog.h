#pragma once
// The client's log lines.
//
// ORANLog is the client log: diagnostics written as "Orivo: <message>" only
// while the log flag is set (the client's facade sets it). ORANSystemLog
// writes whatever the flag, for the few warnings that must always show.
// Lines go to the system log. Safe from any thread.

void ORANLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ORANSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ORANSetLogEnabled(bool enabled);
bool ORANLogEnabled();
