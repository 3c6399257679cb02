#include "interapp/databus/DBLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex handlerMutex;
DBLogHandler& currentHandler() {
  static DBLogHandler handler;
  return handler;
}

}  // namespace

void DBLog(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::lock_guard lock(handlerMutex);
  if (currentHandler()) {
    currentHandler()(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

DBLogHandler DBSetLogHandler(DBLogHandler handler) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(currentHandler(), std::move(handler));
}

void DBCallerError(const char* file, int line, const char* text) {
  std::fprintf(stderr, "%s:%d: %s\n", file, line, text);
  std::abort();
}
