/*
 * Writes app link values as one line of text; the overload for a link calls the one for a target
 * on each of its targets in turn.
 */
#pragma once
// How app links read in a failed expectation.

#include <optional>
#include <ostream>
#include <string>

#include "plaza/app_links/FTAppLink.h"

inline void PrintTo(const FTAppLinkTarget& target, std::ostream* out) {
  // Quotes tell an empty string, printed as "", from an absent value, printed as none.
  auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : std::string("none"); };
  *out << "{" << text(target.URL()) << ", " << text(target.appStoreId()) << ", " << text(target.appName()) << "}";
}

inline void PrintTo(const FTAppLink& link, std::ostream* out) {
  *out << "{source \"" << link.sourceURL() << "\", targets [";
  for (const FTAppLinkTarget& target : link.targets()) PrintTo(target, out);
  *out << "], web " << (link.webURL() ? "\"" + *link.webURL() + "\"" : std::string("none")) << "}";
}
