#include "net/URLResolution.h"

#include <curl/curl.h>

namespace plat {

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  std::optional<std::string> result;
  CURLU* handle = curl_url();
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

}  // namespace plat
