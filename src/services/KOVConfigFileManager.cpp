/*
 * Builds the two strings the base manager works with, its folder and its request address; the
 * address is put together anew on each call, so it follows the stored list version.
 */
#include "services/KOVConfigFileManager.h"

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "services/DUDIzi.h"
#include "sys/Device.h"
#include "ui/UIScreen.h"

std::string KOVConfigFileManager::baseDirectory() const { return plat::cachesDirectory() + "/"; }

std::string KOVConfigFileManager::requestUrl() const {
  std::string app = plat::Bundle::mainBundle().bundleIdentifier();
  // Keeps what follows the last dot, so "com.example.app" gives "app"; without a dot, npos + 1
  // wraps to 0 and the whole identifier stays.
  app = app.substr(app.find_last_of('.') + 1);
  const plat::CGRect bounds = plat::UIScreen::mainScreen().bounds();
  const std::string model = "Linux " + plat::machineIdentifier();
  return serviceBaseURL_ + "/api/" + app + "/" + name() + "/" + std::to_string(static_cast<int32_t>(version())) +
         "/" + model + "/" + std::to_string(static_cast<int>(bounds.size.width)) + "x" +
         std::to_string(static_cast<int>(bounds.size.height)) + "/" + DUDIzi::preferredLanguage();
}
