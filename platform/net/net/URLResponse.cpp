/*
 * Builds response records from a status and header fields, and gives status codes a short text.
 * The HTTP constructor reads the MIME type, charset and body length out of the fields once, so the
 * getters return stored values; a field that is missing, or a length that does not parse, leaves
 * the member's default.
 */
#include "net/URLResponse.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace plat {

namespace {

// The casts to unsigned char are needed: std::isspace is undefined for negative char values, which
// bytes above 127 give where char is signed. Text of spaces alone comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

URLResponse::URLResponse(std::string url, int statusCode, HTTPHeaders headers)
    : url_(std::move(url)), isHTTP_(true), statusCode_(statusCode), headers_(std::move(headers)) {
  if (auto type = headers_.value("Content-Type")) {
    std::string_view rest = *type;
    size_t semicolon = rest.find(';');
    // With no semicolon the position is npos and substr takes the whole value. Text/HTML;
    // charset="UTF-8" gives text/html here and UTF-8 in the loop below.
    mimeType_ = asciiLower(trim(rest.substr(0, semicolon)));
    while (semicolon != std::string_view::npos) {
      rest = rest.substr(semicolon + 1);
      semicolon = rest.find(';');
      std::string_view parameter = trim(rest.substr(0, semicolon));
      size_t equals = parameter.find('=');
      // The name is matched without regard to case, and the value keeps its case. When charset
      // appears twice, the later one stands.
      if (equals == std::string_view::npos || asciiLower(trim(parameter.substr(0, equals))) != "charset") continue;
      std::string_view value = trim(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      textEncodingName_ = std::string(value);
    }
  }
  if (auto length = headers_.value("Content-Length")) {
    int64_t value = -1;
    std::string_view text = trim(*length);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits and is not negative: 120 is taken, while 12a, -5
    // or a number past int64_t leaves the length at -1, unknown.
    if (error == std::errc() && end == text.data() + text.size() && value >= 0) expectedContentLength_ = value;
  }
}

URLResponse URLResponse::nonHTTP(std::string url, std::string mimeType, int64_t expectedContentLength,
                                 std::string textEncodingName) {
  // Starts from the default constructor, so isHTTP stays false, the status 0 and the header fields
  // empty.
  URLResponse response;
  response.url_ = std::move(url);
  response.mimeType_ = std::move(mimeType);
  response.expectedContentLength_ = expectedContentLength;
  response.textEncodingName_ = std::move(textEncodingName);
  return response;
}

std::string URLResponse::localizedStringForStatusCode(int statusCode) {
  switch (statusCode) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
  }
  // Codes without a text of their own fall back to their hundred: 418 gives client error, 299
  // success, and 99 or 600 unknown.
  if (statusCode >= 100 && statusCode < 200) return "informational";
  if (statusCode >= 200 && statusCode < 300) return "success";
  if (statusCode >= 300 && statusCode < 400) return "redirected";
  if (statusCode >= 400 && statusCode < 500) return "client error";
  if (statusCode >= 500 && statusCode < 600) return "server error";
  return "unknown";
}

}  // namespace plat
