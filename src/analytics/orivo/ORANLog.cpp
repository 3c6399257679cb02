#include "analytics/internal/orivo/ORANLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> gEnabled{false};
std::mutex gHandlerMutex;
std::function<void(const std::string&)> gHandler;  // guarded by gHandlerMutex

std::string formatted(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

void emit(const std::string& line) {
  std::lock_guard lock(gHandlerMutex);
  if (gHandler) {
    gHandler(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

void ORANLog(const char* format, ...) {
  if (!gEnabled.load(std::memory_order_relaxed)) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string message = formatted(format, arguments);
  va_end(arguments);
  emit("Orivo: " + message);
}

void ORANSystemLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = formatted(format, arguments);
  va_end(arguments);
  emit(message);
}

void ORANSetLogEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }

bool ORANLogEnabled() { return gEnabled.load(std::memory_order_relaxed); }

void ORANSetLogHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(gHandlerMutex);
  gHandler = std::move(handler);
}
