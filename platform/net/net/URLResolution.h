#pragma once
// URL references resolved against the URL they appear in.

#include <optional>
#include <string>

namespace plat {

// The absolute URL of `reference` (absolute, or relative such as "/b" or
// "c?d") read against `base`; nullopt when either cannot be parsed.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// What an address is read by: its scheme (lower case, for any
// "scheme:..." text), and for an absolute "scheme://" URL its host (lower
// case, without brackets) and path ("/" when none is written). The
// resource specifier is all after "scheme:". Empty parts when the text
// has no such part or does not parse.
struct URLParts {
  std::string scheme, resourceSpecifier, host, path;
};
URLParts urlParts(const std::string& url);

}  // namespace plat
