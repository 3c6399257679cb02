#pragma once
// The app-link library's version, also carried in its user agent.

namespace FTLinks {

inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* version() { return kVersion; }

}  // namespace FTLinks
