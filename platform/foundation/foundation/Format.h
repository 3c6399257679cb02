#pragma once
// printf-style formatting into a std::string.

#include <cstdarg>
#include <string>

namespace plat {

// The text `format` gives with `args` (which it consumes, as vsnprintf does).
std::string formatV(const char* format, va_list args);

}  // namespace plat
