#pragma once
// A URL this program was opened with, read for app-link data: its query
// parameters and, when its "al_applink_data" parameter holds a JSON object
// of version "1.0" (a missing version counts as "1.0"), the URL the sender
// meant to open, that URL's parameters, the data, the sender's extras and
// the app that sent the user here.
//
// The URL comes from another program, so nothing here fails: without valid
// data the target is the input URL and the data fields are empty. A
// parameter whose name or value has a malformed percent escape, or decodes
// to bytes that are not UTF-8, is left out; a malformed value also drops an
// earlier pair of the same name. A "target_url" or "referer_app_link" of the
// wrong JSON type, or a URL text that is no URL, is ignored.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plaza/app_links/FTAppLink.h"
#include "foundation/Value.h"

class FTURL {
 public:
  // Names to values; a piece without "=" has no value (nullopt).
  using QueryParameters = std::map<std::string, std::optional<std::string>, std::less<>>;

  explicit FTURL(std::string url);
  static FTURL URLWithURL(std::string url) { return FTURL(std::move(url)); }

  const std::string& inputURL() const { return inputURL_; }
  const QueryParameters& inputQueryParameters() const { return inputQueryParameters_; }
  // The data's "target_url" when the data is valid and names one, else the
  // input URL.
  const std::string& targetURL() const { return targetURL_; }
  const QueryParameters& targetQueryParameters() const { return targetQueryParameters_; }
  // The decoded data (a dictionary), null without valid data.
  const plat::Value& appLinkData() const { return appLinkData_; }
  // The data's "extras" when it is an object, else null.
  const plat::Value& appLinkExtras() const { return appLinkExtras_; }
  // The sending app: source URL and one target with the data's
  // "referer_app_link" "url", the target named by its "app_name".
  const std::optional<FTAppLink>& appLinkReferer() const { return appLinkReferer_; }

  // The parameters of the URL's query (before any fragment), split at "&":
  // the decoded text before the first "=" names a pair, the decoded text
  // after it is its value. A later pair replaces an earlier one of the
  // same name; an empty piece is the empty name without a value.
  static QueryParameters queryParametersForURL(std::string_view url);
  // Every percent escape replaced by its byte ("+" stays "+"); nullopt when
  // an escape is malformed or the bytes are not UTF-8.
  static std::optional<std::string> decodeURLString(std::string_view text);

 private:
  std::string inputURL_;
  QueryParameters inputQueryParameters_;
  std::string targetURL_;
  QueryParameters targetQueryParameters_;
  plat::Value appLinkData_;
  plat::Value appLinkExtras_;
  std::optional<FTAppLink> appLinkReferer_;
};
