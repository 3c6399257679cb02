/*
 * Formats a log line in full and hands it to the installed handler, or to standard error when that
 * handler is empty.
 */
#include "crash_reporter/RPCrashLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

RPCrashLogHandler& handler() {
  static auto* installed = new RPCrashLogHandler;  // lives until the process ends
  return *installed;
}

}  // namespace

void RPCrashLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up its argument list, so the second call that fills the line needs a
  // copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(length > 0 ? size_t(length) : 0, '\0');
  // vsnprintf also writes a terminator, hence the extra byte, which is the string's own.
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  if (handler()) {
    handler()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

RPCrashLogHandler RPCrashSetLogHandler(RPCrashLogHandler replacement) {
  RPCrashLogHandler previous = std::move(handler());
  handler() = std::move(replacement);
  return previous;
}
