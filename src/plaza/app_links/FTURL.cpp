/*
 * Reads a URL's query into decoded pairs, then looks in one of them for JSON data that may name
 * another target, extras and a referring app. The constructor first makes the target a copy of the
 * input and replaces it only once the data has passed its checks, so an early return leaves a
 * usable object. The same query parser serves both the input and the target URL.
 */
#include "plaza/app_links/FTURL.h"

#include <cstring>

#include "plaza/app_links/FTAppLinkNavigation.h"
#include "foundation/Json.h"
#include "foundation/TextEncoding.h"

namespace {

// A "?" after the "#" belongs to the fragment. Without a "#", hash is npos, the largest size_t, so
// any "?" found lies before it. For "a?x=1#b", question is 1 and hash 5, giving the 3 characters
// "x=1".
std::string_view queryOf(std::string_view url) {
  const size_t hash = url.find('#');
  const size_t question = url.find('?');
  if (question == std::string_view::npos || question > hash) return {};
  return url.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text can stand as a URL: not empty, only the characters URLs
// are written in, every "%" starting an escape.
bool isURLText(std::string_view text) {
  if (text.empty()) return false;
  static constexpr const char* kMarks = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // strchr also finds the terminator of kMarks, so a NUL character must be refused before the
    // search.
    if (!alnum && (c == '\0' || !std::strchr(kMarks, c))) return false;
  }
  return true;
}

// The pointer refers into the dictionary and is good only while that value stays in place.
const std::string* stringAt(const plat::Value& dictionary, std::string_view key) {
  const plat::Value* value = dictionary.find(key);
  return value && value->isString() ? &value->stringValue() : nullptr;
}

}  // namespace

std::optional<std::string> FTURL::decodeURLString(std::string_view text) {
  std::optional<std::string> bytes = plat::strictPercentDecoded(text);
  // UTF-8 is checked over the whole text, as one character may span several escapes, like
  // "%C3%A9".
  if (!bytes) return std::nullopt;
  return plat::decodeText(*bytes, "UTF-8");
}

FTURL::QueryParameters FTURL::queryParametersForURL(std::string_view url) {
  QueryParameters parameters;
  std::string_view query = queryOf(url);
  if (query.empty()) return parameters;
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t equals = piece.find('=');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value.
    // Only the first "=" divides: "a=b=c" gives "a" the value "b=c".
    if (std::optional<std::string> name = decodeURLString(piece.substr(0, equals))) {
      if (equals == std::string_view::npos) {
        parameters.insert_or_assign(std::move(*name), std::nullopt);
      } else if (std::optional<std::string> value = decodeURLString(piece.substr(equals + 1))) {
        parameters.insert_or_assign(std::move(*name), std::move(value));
      } else {
        parameters.erase(*name);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parameters;
}

// The members are initialised in declaration order, so inputURL_ already holds the text when the
// others read it.
FTURL::FTURL(std::string url)
    : inputURL_(std::move(url)), inputQueryParameters_(queryParametersForURL(inputURL_)), targetURL_(inputURL_),
      targetQueryParameters_(inputQueryParameters_) {
  const auto found = inputQueryParameters_.find(kFTAppLinkDataParameterName);
  if (found == inputQueryParameters_.end() || !found->second) return;
  std::string reason;  // a foreign URL's bad data is not worth a log line
  plat::Value data = plat::parseJson(*found->second, &reason);
  if (!data.isDictionary()) return;
  const plat::Value* version = data.find("version");
  if (version && !(version->isString() && version->stringValue() == "1.0")) return;

  if (const plat::Value* extras = data.find("extras"); extras && extras->isDictionary()) appLinkExtras_ = *extras;
  if (const std::string* target = stringAt(data, "target_url"); target && isURLText(*target)) {
    targetURL_ = *target;
    targetQueryParameters_ = queryParametersForURL(targetURL_);
  }
  if (const plat::Value* referer = data.find("referer_app_link"); referer && referer->isDictionary()) {
    const std::string* refererURL = stringAt(*referer, "url");
    const std::string* appName = stringAt(*referer, "app_name");
    if (refererURL && appName && isURLText(*refererURL)) {
      appLinkReferer_.emplace(*refererURL, std::vector<FTAppLinkTarget>{FTAppLinkTarget(*refererURL, {}, *appName)},
                              std::nullopt);
    }
  }
  // Moved last, because the pointers used above refer into data.
  appLinkData_ = std::move(data);
}
