/*
 * Takes a delivered package from activation to a notice on screen. checkNewNotifView sets the
 * once-only key and the path, showIn checks and uses up the turn, buildAndShow makes the notice
 * and starts its decoding, and place puts it over the view once the picture is done. Between those
 * last two steps the view is held weakly and may go away, which drops the notice. A file update
 * for the package gives the turn back, and viewClosed undoes the hold that place puts on
 * orientation reports.
 */
#include "services/notices/KOVNotifController.h"

#include <filesystem>

#include "services/KOVFileUpdate.h"
#include "services/notices/KOVNotifNames.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/UIScreen.h"

KOVNotifController& KOVNotifController::sharedNotifControl() {
  static KOVNotifController* shared = new KOVNotifController;  // lives until the process ends
  return *shared;
}

KOVNotifController::KOVNotifController() {
  // The handler captures a bare this and is not removed again, which relies on the shared instance
  // living until the process ends.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification& n) { fileUpdated(n); }, KOVApplicationFileDidUpdateNotification);
}

void KOVNotifController::checkNewNotifView() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  if (defaults.boolForKey(kDoNotUpdateNotifKey)) return;
  showOnFirstOpenKey_ = kKOVNotifShowedKey;
  destPath_ = plat::homeDirectory() + "/Library/Caches/config/" + kKOVNotifPackageName;
  plat::UIViewController* root = host_ ? host_->rootViewController() : nullptr;
  showIn(root ? root->view() : nullptr, true);
}

std::shared_ptr<KOVCustomView> KOVNotifController::showViewIn(const std::shared_ptr<plat::UIView>& view) {
  return showIn(view, false);
}

std::shared_ptr<KOVCustomView> KOVNotifController::showIn(const std::shared_ptr<plat::UIView>& view, bool padScale) {
  // Stored before the null check, so a call without a view also forgets the previous one.
  view_ = view;
  if (!view) return nullptr;
  if (!showOnFirstOpenKey_) return buildAndShow(padScale);
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  if (defaults.boolForKey(*showOnFirstOpenKey_)) return nullptr;
  auto notice = buildAndShow(padScale);
  // Set even when no notice came out, so a package that cannot be read is not tried again at each
  // activation, but waits for the next file update.
  defaults.setBool(true, *showOnFirstOpenKey_);
  return notice;
}

std::shared_ptr<KOVCustomView> KOVNotifController::buildAndShow(bool padScale) {
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // package.
  if (!std::filesystem::exists(destPath_, ec)) return nullptr;
  auto notice = KOVCustomView::create(destPath_, kKOVNotifRootKey, true);
  if (!notice || view_.expired()) return nullptr;
  // The picture comes from outside: the main thread goes on while it
  // decodes, and the notice shows when it is done.
  std::weak_ptr<KOVCustomView> made = notice;
  notice->decodePicture([this, made, padScale] {
    if (auto decoded = made.lock()) place(*decoded, padScale);
  });
  return notice;
}

void KOVNotifController::place(KOVCustomView& notice, bool padScale) {
  auto parent = view_.lock();
  if (!parent) return;
  notice.setDelegate(this);
  plat::CGRect frame = notice.frame();
  // A square notice counts as portrait: 300 by 300 turns the interface upright, 480 by 320 turns
  // it to landscape.
  if (frame.width() <= frame.height()) {
    forceInterfaceToPortrait();
  } else {
    forceInterfaceToLandscape();
  }
  if (host_) host_->setGeneratesOrientationNotifications(false);
  parent->addSubview(notice.shared_from_this());
  // Set outside the animation block, so that the fade has zero to start from.
  notice.setAlpha(0);
  plat::UIView::beginAnimations();
  notice.setAlpha(1);
  plat::UIView::commitAnimations();
  if (padScale && host_ && plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad)
    host_->loadForIPad(notice);
}

void KOVNotifController::fileUpdated(const plat::Notification& notification) {
  // Updates of other files must not give the package its turn back.
  if (notification.userInfo[KOVApplicationFileNameKey].stringValue() != kKOVNotifPackageName) return;
  if (showOnFirstOpenKey_) plat::UserDefaults::standardUserDefaults().setBool(false, *showOnFirstOpenKey_);
}

void KOVNotifController::viewClosed() {
  if (host_) host_->setGeneratesOrientationNotifications(true);
}

void KOVNotifController::forceInterfaceToLandscape() {
  forceToLandscape_ = true;
  forceInterfaceToAnyscapeMode();
}

void KOVNotifController::forceInterfaceToPortrait() {
  forceToLandscape_ = false;
  forceInterfaceToAnyscapeMode();
}

void KOVNotifController::forceInterfaceToAnyscapeMode() {
  if (!host_) return;
  host_->forceOrientation(forceToLandscape_ ? plat::InterfaceOrientation::LandscapeRight
                                            : plat::InterfaceOrientation::Portrait);
}
