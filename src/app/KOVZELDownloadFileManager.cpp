/*
 * Listens for file-update notifications and, for the one file it handles, rereads the downloaded
 * copy from disk and passes its list to PListUtils. The notification carries only the name used
 * for filtering; the contents come from the path.
 */
#include "app/KOVZELDownloadFileManager.h"

#include "app/PListUtils.h"
#include "foundation/NotificationCenter.h"
#include "services/BaseUtils.h"
#include "services/KOVFileUpdate.h"

KOVZELDownloadFileManager& KOVZELDownloadFileManager::defaultManager() {
  static KOVZELDownloadFileManager* manager = new KOVZELDownloadFileManager;  // lives until the process ends
  return *manager;
}

KOVZELDownloadFileManager::KOVZELDownloadFileManager() {
  // The callback captures this, so the destructor has to remove the observer under the same key.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification& n) { fileUpdated(n); }, KOVApplicationFileDidUpdateNotification);
}

KOVZELDownloadFileManager::~KOVZELDownloadFileManager() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

void KOVZELDownloadFileManager::fileUpdated(const plat::Notification& notification) {
  if (notification.userInfo[KOVApplicationFileNameKey].stringValue() != "Presets.plist") return;
  const plat::Value file = BaseUtils::loadDictPlistInPath(PListUtils::downloadedPresetsPath());
  if (file.isNull()) return;
  PListUtils::sharedUtils().setArrPresets(file["Presets"]);
}
