#pragma once
// The shared holder of the promoted-app lists delivered by the content
// service into the "config" folder: "AppList.plist" (the cards, in order)
// and "AppPpt.plist" (per product: store link, the app's URL and its price
// tier). Each list is reloaded when the file manager posts that it stored
// a new copy; a grid on screen keeps what it laid out until it is laid out
// again. Main thread only.

#include <string>

#include "foundation/Value.h"

namespace plat {
struct Notification;
}

class KOVAboutAppViewController {
 public:
  static constexpr const char* kAppListFileName = "AppList.plist";
  static constexpr const char* kAppPptFileName = "AppPpt.plist";

  // Made and filled on first use; lives until the process ends.
  static KOVAboutAppViewController& sharedAppViewControl();

  // The lists as dictionaries; null when the file is missing or unreadable.
  const plat::Value& dicAdList() const { return dicAdList_; }
  void setDicAdList(plat::Value list) { dicAdList_ = std::move(list); }
  const plat::Value& dicAppPpt() const { return dicAppPpt_; }
  void setDicAppPpt(plat::Value list) { dicAppPpt_ = std::move(list); }

  // Reloads the list the notification names ("FileName").
  void fileUpdated(const plat::Notification& notification);

  // The folder of the delivered files and pictures, with no trailing slash.
  static std::string configDirectory();
  // One delivered list as a dictionary (the stored copy, else the bundle's).
  static plat::Value loadList(const std::string& fileName);

  KOVAboutAppViewController(const KOVAboutAppViewController&) = delete;
  KOVAboutAppViewController& operator=(const KOVAboutAppViewController&) = delete;

 private:
  KOVAboutAppViewController();

  plat::Value dicAdList_;
  plat::Value dicAppPpt_;
};
