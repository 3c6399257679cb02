#pragma once
// URL references resolved against the URL they appear in.

#include <optional>
#include <string>

namespace plat {

// The absolute URL of `reference` (absolute, or relative such as "/b" or
// "c?d") read against `base`; nullopt when either cannot be parsed.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

}  // namespace plat
