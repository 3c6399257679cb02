#pragma once
// URLs resolved by the rules of relative references (RFC 3986).

#include <optional>
#include <string>

namespace plat {

// The absolute URL of `reference` against `base`; nullopt when either does not parse.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

}  // namespace plat
