/*
 * Builds text with the C library: formatV measures the result and then writes it, format wraps
 * that for variadic callers, and dateDescription breaks a date into UTC fields for strftime.
 */
#include "foundation/Format.h"

#include <cstdio>
#include <ctime>

namespace plat {

std::string formatV(const char* format, va_list args) {
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args);
  va_end(args);
  return text;
}

std::string dateDescription(std::chrono::sys_seconds date) {
  const std::time_t seconds = date.time_since_epoch().count();
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return {};
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

}  // namespace plat
