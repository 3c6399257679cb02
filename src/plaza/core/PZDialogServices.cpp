/*
 * Keeps the installed bridge and login dialog maker in one process-wide record, which the setters
 * replace and the accessors read without a lock.
 */
#include "plaza/core/PZDialogServices.h"

namespace {

struct Installed {
  std::shared_ptr<PZAppBridge> bridge;
  PZLoginDialog::Maker loginDialogMaker;
};

Installed& installed() {
  static auto* services = new Installed;
  return *services;
}

}  // namespace

std::shared_ptr<PZAppBridge> PZAppBridge::sharedInstance() { return installed().bridge; }

void PZAppBridge::setSharedInstance(std::shared_ptr<PZAppBridge> bridge) { installed().bridge = std::move(bridge); }

std::shared_ptr<PZDialog> PZLoginDialog::create(const std::string& url, const plat::Value::Dictionary& loginParams,
                                                std::weak_ptr<PZLoginDialogDelegate> delegate) {
  const Maker& maker = installed().loginDialogMaker;
  // An empty maker, as before installation, gives null, so callers must check the result.
  return maker ? maker(url, loginParams, std::move(delegate)) : nullptr;
}

void PZLoginDialog::setMaker(Maker maker) { installed().loginDialogMaker = std::move(maker); }
