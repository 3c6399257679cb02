/*
 * Formats a printf-style text into one string and passes it to the current sink, or to standard
 * error when none is set.
 */
#include "music_tools/KOVMusicToolsLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace {

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> current;
  return current;
}

}  // namespace

void KOVMusicToolsLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring consumes an argument list, so it works on a copy and leaves the original for the
  // real write.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is for the terminator: a text of 5 characters needs a limit of 6, or its last
  // character would be cut.
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  if (sink()) {
    sink()(line);
  } else {
    std::fprintf(stderr, line.ends_with('\n') ? "%s" : "%s\n", line.c_str());
  }
}

std::function<void(std::string_view)> KOVSetMusicToolsLogSink(std::function<void(std::string_view)> next) {
  return std::exchange(sink(), std::move(next));
}
