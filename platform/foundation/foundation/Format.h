#pragma once
// printf-style formatting into a std::string.

#include <chrono>
#include <cstdarg>
#include <string>

namespace plat {

// The text `format` gives with `args` (which it consumes, as vsnprintf does).
std::string formatV(const char* format, va_list args);
// The text `format` gives with the arguments that follow it.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A date as dates describe themselves: "YYYY-MM-DD HH:MM:SS +0000", in UTC,
// to the second; empty when the date lies outside what the calendar holds.
std::string dateDescription(std::chrono::sys_seconds date);

// The same for a finer date, cut to the second below it.
inline std::string dateDescription(std::chrono::system_clock::time_point date) {
  return dateDescription(std::chrono::floor<std::chrono::seconds>(date));
}

}  // namespace plat
