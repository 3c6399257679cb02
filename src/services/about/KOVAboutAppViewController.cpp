/*
 * Keeps one process-wide copy of two property lists and hands them out by reference. First use of
 * the accessor reads both lists and passes the products' schemes on to be asked about. After that,
 * fileUpdated swaps in a new copy of whichever list a notification names, so a reference taken
 * earlier shows the new content.
 */
#include "services/about/KOVAboutAppViewController.h"

#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "services/KOVApplicationFileManager.h"
#include "services/KOVFileUpdate.h"

namespace {
constexpr const char* kConfigManagerName = "config";

// The cards' installed test answers from what the desktop said; it is asked
// off the main thread as soon as the products are known.
void askAboutSchemes(const plat::Value& products) {
  std::vector<std::string> uris;
  for (const auto& [key, product] : products.dictionaryValue()) {
    const std::string uri = product["uri"].stringValue();
    if (!uri.empty()) uris.push_back(uri);
  }
  plat::URLOpener::shared().askAhead(uris);
}
}  // namespace

KOVAboutAppViewController& KOVAboutAppViewController::sharedAppViewControl() {
  // The initializer runs once, so both lists are filled before a caller gets the reference.
  static KOVAboutAppViewController* shared = [] {
    auto* holder = new KOVAboutAppViewController;  // lives until exit
    holder->dicAdList_ = loadList(kAppListFileName);
    holder->dicAppPpt_ = loadList(kAppPptFileName);
    askAboutSchemes(holder->dicAppPpt_);
    return holder;
  }();
  return *shared;
}

KOVAboutAppViewController::KOVAboutAppViewController() {
  // Capturing this without removing the observer holds because the sole instance is not deleted.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification& n) { fileUpdated(n); }, KOVApplicationFileDidUpdateNotification);
}

void KOVAboutAppViewController::fileUpdated(const plat::Notification& notification) {
  const std::string name = notification.userInfo[KOVApplicationFileNameKey].stringValue();
  if (name == kAppListFileName) dicAdList_ = loadList(kAppListFileName);
  if (name == kAppPptFileName) {
    dicAppPpt_ = loadList(kAppPptFileName);
    // New products may bring new schemes, so the question is asked again.
    askAboutSchemes(dicAppPpt_);
  }
}

std::string KOVAboutAppViewController::configDirectory() {
  std::string dir = KOVApplicationFileManager::managerNamed(kConfigManagerName)->absoluteFileDirectoryPath();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // "/a/b//" has become "/a/b" here, while a lone "/" is kept.
  return dir;
}

plat::Value KOVAboutAppViewController::loadList(const std::string& fileName) {
  const auto bytes = KOVApplicationFileManager::managerNamed(kConfigManagerName)->dataWithFileNamed(fileName);
  if (!bytes) return {};
  plat::Value list = plat::propertyListFromBytes(*bytes);
  // A root of another type counts as no list, like a missing file.
  return list.isDictionary() ? list : plat::Value();
}
