#pragma once
// The system log: where diagnostic entries of the whole program go.
//
// An entry is one message; by default it is written to standard error with a
// line feed added. Tests install a handler to read what was logged. Safe from
// any thread: entries reach the handler one at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

void systemLog(std::string_view message);
// printf-style.
void systemLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text from the user or from outside as an entry quotes it: whole when it
// is at most `most` bytes long, else its first `most` bytes (whole UTF-8
// characters), an ellipsis and its length in bytes ("line 1 of a log…,
// 200000 bytes"); control characters are escaped ("\n"), so that one
// entry stays one line, however long the text (a pasted log as a name).
std::string logExcerpt(std::string_view text, size_t most = 32);

// Replaces where entries go (an empty handler restores standard error) and
// returns the previous handler. The handler must not log itself.
using SystemLogHandler = std::function<void(std::string_view message)>;
SystemLogHandler setSystemLogHandler(SystemLogHandler handler);
// Drops every entry until the next setSystemLogHandler, without formatting
// it: a program that shows its log only when asked pays nothing for the
// entries of a long run. Returns the previous handler.
SystemLogHandler silenceSystemLog();

}  // namespace plat
