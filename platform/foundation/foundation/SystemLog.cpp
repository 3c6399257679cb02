/*
 * Passes log entries to one replaceable handler, or to standard error while none is installed. The
 * mutex that guards the handler stays held during its call, so entries arrive one by one and a
 * swap of handlers waits for the entry in progress. A separate atomic flag lets silenced entries
 * return before any locking or formatting.
 */
#include "foundation/SystemLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/Format.h"

namespace plat {
namespace {

std::mutex gMutex;
// Relaxed: a lone flag; an entry racing a change of handler may go either way.
std::atomic<bool> gSilenced{false};
SystemLogHandler& handler() {
  static auto* current = new SystemLogHandler;  // lives for the process
  return *current;
}

}  // namespace

void systemLog(std::string_view message) {
  if (gSilenced.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(gMutex);
  if (handler()) {
    handler()(message);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void systemLogf(const char* format, ...) {
  if (gSilenced.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  const std::string text = formatV(format, args);
  va_end(args);
  systemLog(text);
}

std::string logExcerpt(std::string_view text, size_t most) {
  size_t end = std::min(text.size(), most);
  // A cut inside a UTF-8 character moves back to its first byte: "ab€" with `most` 3 would end
  // within the three-byte sign, so `end` drops to 2 and the result is "ab…, 5 bytes".
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out;
  for (const char c : text.substr(0, end)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    }
  }
  if (end < text.size()) out += "\u2026, " + std::to_string(text.size()) + " bytes";
  return out;
}

SystemLogHandler setSystemLogHandler(SystemLogHandler next) {
  std::lock_guard lock(gMutex);
  SystemLogHandler previous = std::move(handler());
  handler() = std::move(next);
  gSilenced.store(false, std::memory_order_relaxed);
  return previous;
}

SystemLogHandler silenceSystemLog() {
  std::lock_guard lock(gMutex);
  SystemLogHandler previous = std::move(handler());
  // An entry that read the flag before it was set may still be waiting for the lock; an empty
  // handler would send it to standard error.
  handler() = [](std::string_view) {};
  gSilenced.store(true, std::memory_order_relaxed);
  return previous;
}

}  // namespace plat
