/*
 * Resolves a URL reference against a base with libcurl's URL parser.
 */
#include "net/URLParsing.h"

#include <curl/curl.h>

namespace plat {

namespace {

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string result = text;
  curl_free(text);
  return result;
}

}  // namespace

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  std::optional<std::string> result;
  CURLU* handle = curl_url();
  // The second set is read relative to the URL the handle already holds: a base path /b/c and the
  // reference d give /b/d.
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    result = part(handle, CURLUPART_URL);
  }
  curl_url_cleanup(handle);
  return result;
}

}  // namespace plat
