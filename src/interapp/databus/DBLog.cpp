/*
 * Formats Data Bus log lines and hands them to the system log, and logs a caller's error with its
 * place before aborting the process.
 */
#include "interapp/databus/DBLog.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "foundation/Format.h"
#include "foundation/SystemLog.h"

void DBLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string line = plat::formatV(format, arguments);
  va_end(arguments);
  plat::systemLog(line);
}

void DBCallerError(const char* file, int line, const char* text) {
  plat::systemLogf("%s:%d: %s", file, line, text);
  std::abort();
}
