#include "foundation/SystemLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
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
