/*
 * Resolves references and takes addresses apart: libcurl parses full URLs, while plain string
 * checks find the scheme.
 */
#include "net/URLResolution.h"

#include <curl/curl.h>

#include <cctype>

namespace plat {

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  std::optional<std::string> result;
  CURLU* handle = curl_url();
  // An absolute reference replaces the base outright; a relative one is merged into it, so /b/c
  // with ?x gives /b/c?x.
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      result = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  return result;
}

URLParts urlParts(const std::string& url) {
  URLParts parts;
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string::npos || !std::isalpha(static_cast<unsigned char>(url[0]))) return parts;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = url[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return parts;
  }
  for (size_t i = 0; i < colon; ++i) parts.scheme += char(std::tolower(static_cast<unsigned char>(url[i])));
  parts.resourceSpecifier = url.substr(colon + 1);
  // Text such as mailto:box stops here with its scheme and the specifier box; host and path stay
  // empty.
  if (url.compare(colon + 1, 2, "//") != 0) return parts;

  CURLU* handle = curl_url();
  // The flag lets curl parse schemes it cannot load itself, so their host and path are found too.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
      std::string host = text;
      curl_free(text);
      // [::1] becomes ::1; the size test leaves empty brackets alone.
      if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
      for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
      parts.host = std::move(host);
    }
    if (curl_url_get(handle, CURLUPART_PATH, &text, 0) == CURLUE_OK) {
      parts.path = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  return parts;
}

}  // namespace plat
