/*
 * Listens for file update notices and, when one names the share-text file, reads that file again
 * and overwrites the four texts in the hub. Making the watcher reads nothing by itself.
 */
#include "services/KOVShareTxtDownloader.h"

#include <optional>
#include <string>

#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVFileUpdate.h"

KOVShareTxtDownloader& KOVShareTxtDownloader::sharedDownloader() {
  static auto* downloader = new KOVShareTxtDownloader;  // observes for the process
  return *downloader;
}

KOVShareTxtDownloader::KOVShareTxtDownloader() {
  plat::NotificationCenter::defaultCenter().addObserver(
      this,
      [this](const plat::Notification& n) {
        // Only the file name is compared; the notice's manager name plays no part.
        if (n.userInfo[KOVApplicationFileNameKey].stringValue() == kFileName) fileUpdated();
      },
      KOVApplicationFileDidUpdateNotification);
}

void KOVShareTxtDownloader::fileUpdated() {
  const plat::Value texts =
      BaseUtils::loadDictPlistInPath(plat::homeDirectory() + "/Library/Caches/config/" + kFileName);
  auto text = [&texts](const char* key) -> DUDIzi::Text {
    const plat::Value* v = texts.find(key);
    // A value that is not a string counts as missing, so it clears its text too.
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
  };
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setTwitt(text("tweet"));
  hub.setWeibo(text("weibo"));
  hub.setWeiboUlk(text("weiboUlk"));
  hub.setTwittUlk(text("tweetUlk"));
}
