/*
 * Formats printf-style messages for the system log. ORANLog writes only while a process-wide
 * switch, off at start, is on; ORANSystemLog ignores the switch.
 */
#include "analytics/internal/orivo/ORANLog.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "foundation/Format.h"
#include "foundation/SystemLog.h"

namespace {

std::atomic<bool> gEnabled{false};

}  // namespace

void ORANLog(const char* format, ...) {
  // Tested before any formatting, so a disabled log costs one atomic load. Relaxed order is enough
  // because the flag guards no other data.
  if (!gEnabled.load(std::memory_order_relaxed)) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string message = plat::formatV(format, arguments);
  va_end(arguments);
  plat::systemLog("Orivo: " + message);
}

void ORANSystemLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = plat::formatV(format, arguments);
  va_end(arguments);
  plat::systemLog(message);
}

void ORANSetLogEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }

bool ORANLogEnabled() { return gEnabled.load(std::memory_order_relaxed); }
