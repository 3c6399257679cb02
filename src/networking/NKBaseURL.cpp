/*
 * Prepares a base URL so that relative paths land beneath it, then resolves URL strings against
 * it, falling back to the string as given.
 */
#include "networking/NKBaseURL.h"

#include "net/URLResolution.h"

namespace {

// Whether the URL has a path after its authority ("http://host" has none).
bool hasPath(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return end != std::string::npos && url[end] == '/';
}

}  // namespace

std::optional<std::string> NKNormalizedBaseURL(std::optional<std::string> baseURL) {
  if (baseURL && hasPath(*baseURL)) {
    std::string& url = *baseURL;
    const size_t end = url.find_first_of("?#", url.find("://") + 3);
    const size_t pathEnd = end == std::string::npos ? url.size() : end;
    if (url[pathEnd - 1] != '/') url = url.substr(0, pathEnd) + "/" + url.substr(pathEnd);
  }
  return baseURL;
}

std::string NKAbsoluteURLString(const std::optional<std::string>& baseURL, const std::string& URLString) {
  if (!baseURL) return URLString;
  return plat::resolveURL(*baseURL, URLString).value_or(URLString);
}
