#pragma once
// Log lines and caller-error checks of the Data Bus.

#include <functional>
#include <string_view>

// Writes one line (a newline is added) to the log handler, standard error
// by default. Any thread.
void DBLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where log lines go (an empty handler restores standard error);
// returns the previous handler. Tests collect lines with it.
using DBLogHandler = std::function<void(std::string_view line)>;
DBLogHandler DBSetLogHandler(DBLogHandler handler);

// A caller broke a rule the Data Bus cannot work around: prints
// "file:line: text" and stops the process.
[[noreturn]] void DBCallerError(const char* file, int line, const char* text);

#define DB_REQUIRE(condition, text) ((condition) ? (void)0 : DBCallerError(__FILE__, __LINE__, text))
