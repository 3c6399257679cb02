#include "services/KOVConfigFileManager.h"

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/Locale.h"
#include "foundation/UserDefaults.h"
#include "sys/Device.h"
#include "ui/UIScreen.h"

namespace {

std::string preferredLanguage() {
  plat::Value languages = plat::UserDefaults::standardUserDefaults().objectForKey("AppleLanguages");
  if (languages.isArray() && languages[size_t{0}].isString()) return languages[size_t{0}].stringValue();
  auto preferred = plat::preferredLanguages();
  return preferred.empty() ? "en" : preferred.front();
}

}  // namespace

std::string KOVConfigFileManager::baseDirectory() const { return plat::cachesDirectory() + "/"; }

std::string KOVConfigFileManager::requestUrl() const {
  std::string app = plat::Bundle::mainBundle().bundleIdentifier();
  app = app.substr(app.find_last_of('.') + 1);
  const plat::CGRect bounds = plat::UIScreen::mainScreen().bounds();
  const std::string model = "Linux " + plat::machineIdentifier();
  return serviceBaseURL_ + "/api/" + app + "/" + name() + "/" + std::to_string(static_cast<int32_t>(version())) +
         "/" + model + "/" + std::to_string(static_cast<int>(bounds.size.width)) + "x" +
         std::to_string(static_cast<int>(bounds.size.height)) + "/" + preferredLanguage();
}
