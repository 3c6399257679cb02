#include "foundation/SystemLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/Format.h"

namespace plat {
namespace {

std::mutex gMutex;
SystemLogHandler& handler() {
  static auto* current = new SystemLogHandler;  // lives for the process
  return *current;
}

}  // namespace

void systemLog(std::string_view message) {
  std::lock_guard lock(gMutex);
  if (handler()) {
    handler()(message);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void systemLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatV(format, args);
  va_end(args);
  systemLog(text);
}

SystemLogHandler setSystemLogHandler(SystemLogHandler next) {
  std::lock_guard lock(gMutex);
  SystemLogHandler previous = std::move(handler());
  handler() = std::move(next);
  return previous;
}

}  // namespace plat
