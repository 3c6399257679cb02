#pragma once
// The user's preferred languages, most preferred first, as language tags
// ("en", "fr-CA"): from $LANGUAGE (a colon-separated list), else the locale
// of $LC_ALL, $LC_MESSAGES or $LANG; "C" and "POSIX" read as "en".

#include <optional>
#include <string>
#include <vector>

namespace plat {

std::vector<std::string> preferredLanguages();
// Replaces the answer for the rest of the process, or restores the
// environment's with nullopt. For tests.
void setPreferredLanguagesOverride(std::optional<std::vector<std::string>> languages);

}  // namespace plat
