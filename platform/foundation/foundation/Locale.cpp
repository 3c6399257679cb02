/*
 * Builds the list of preferred language tags afresh on each call, so a changed environment
 * variable shows at the next one. An override set through setPreferredLanguagesOverride wins and
 * is returned as it is, even when empty. Otherwise each source is tried only if the one before
 * gave no tag, and "en" closes the chain, so that path returns at least one tag.
 */
#include "foundation/Locale.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace plat {

namespace {

std::mutex gMutex;
std::optional<std::vector<std::string>> gOverride;  // guarded by gMutex

// "fr_CA.UTF-8@euro" -> "fr-CA"; empty for the neutral locales.
std::string tagOf(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  {
    std::lock_guard lock(gMutex);
    if (gOverride) return *gOverride;
  }
  std::vector<std::string> languages;
  if (const char* list = variable("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      if (std::string tag = tagOf(rest.substr(0, colon)); !tag.empty()) languages.push_back(std::move(tag));
      // The last item is handled apart, since npos + 1 wraps to 0 and would start the list over
      // without end.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (languages.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* locale = variable(name)) {
        if (std::string tag = tagOf(locale); !tag.empty()) languages.push_back(std::move(tag));
        // The first variable that is set decides, even if it gives no tag: LC_ALL=C with
        // LANG=fr_FR ends as "en".
        break;
      }
    }
  }
  if (languages.empty()) languages.push_back("en");
  return languages;
}

void setPreferredLanguagesOverride(std::optional<std::vector<std::string>> languages) {
  std::lock_guard lock(gMutex);
  gOverride = std::move(languages);
}

}  // namespace plat
