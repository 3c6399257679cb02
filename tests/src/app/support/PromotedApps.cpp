#include "PromotedApps.h"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/Value.h"
#include "services/KOVFileUpdate.h"
#include "services/about/KOVAboutAppViewController.h"

namespace apptest {

bool deliverPromotedApps(const plat::Value& apps) {
  const std::string dir = KOVAboutAppViewController::configDirectory();
  plat::Value product;
  product.set("link", "https://store.example/app/id111");
  product.set("uri", "zelvoapp://");
  product.set("price", 1);
  plat::Value products;
  products.set("app", product);
  plat::Value list;
  list.set("Apps", apps);
  for (const auto& [name, value] : {std::pair{KOVAboutAppViewController::kAppPptFileName, products},
                                    std::pair{KOVAboutAppViewController::kAppListFileName, list}}) {
    // The file is written before it is announced, so an observer can read it at once. A failed
    // write ends the loop: if the product table fails, the app list is neither written nor
    // announced.
    if (!plat::writePropertyList(dir + "/" + name, value)) return false;
    plat::Value info;
    info.set("ManagerName", "config");
    info.set(KOVApplicationFileNameKey, name);
    plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  }
  return true;
}

bool writeSlowDesktop(const std::string& dir) {
  const std::string path = dir + "/xdg-mime";
  {
    std::ofstream script(path);
    // The third argument is the scheme type in "xdg-mime query default x-scheme-handler/zelvoapp".
    // The final exit 0 keeps an unmatched scheme from looking like a failed command.
    script << "#!/bin/sh\nsleep 0.5\n[ \"$3\" = x-scheme-handler/zelvoapp ] && echo app.desktop\nexit 0\n";
    if (!script) return false;
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

}  // namespace apptest
