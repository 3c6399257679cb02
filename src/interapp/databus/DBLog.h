#pragma once
// Log lines and caller-error checks of the Data Bus.

// Writes one line (printf format, no newline) to the system log. Any thread.
void DBLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A caller broke a rule the Data Bus cannot work around: prints
// "file:line: text" and stops the process.
[[noreturn]] void DBCallerError(const char* file, int line, const char* text);

#define DB_REQUIRE(condition, text) ((condition) ? (void)0 : DBCallerError(__FILE__, __LINE__, text))
