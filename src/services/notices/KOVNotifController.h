#pragma once
// Decides when a delivered notice shows and puts it over the main screen.
//
// A package shows once: at the first activation after it was delivered.
// The user default "showed" records that the current package's turn is
// used; the file-update notification for the package clears it, and
// "kDoNotUpdateNotifKey" switches notices off. The notice shows once its
// picture, decoded off the main thread, is done. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "services/notices/KOVCustomView.h"
#include "services/notices/KOVNotifHost.h"
#include "foundation/Notification.h"

class KOVNotifController : public KOVCustomViewDelegate {
 public:
  // The shared instance, made on first use and kept; it follows file
  // updates from then on.
  static KOVNotifController& sharedNotifControl();

  // The program around the notices (shared with whoever made it).
  void setHost(std::shared_ptr<KOVNotifHost> host) { host_ = std::move(host); }

  // At every activation: shows the delivered package over the root
  // controller's view when its turn has not been used.
  void checkNewNotifView();
  // Shows the package in the view, minding the once-only key when one is
  // set; the notice made, which shows when its picture is decoded, or null.
  // Without a view nothing happens; with one, the turn is used whether or
  // not a notice could be built.
  std::shared_ptr<KOVCustomView> showViewIn(const std::shared_ptr<plat::UIView>& view);
  void fileUpdated(const plat::Notification& notification);

  void viewClosed() override;

  void forceInterfaceToLandscape();
  void forceInterfaceToPortrait();
  void forceInterfaceToAnyscapeMode();
  bool forceToLandscape() const { return forceToLandscape_; }

  // The user-defaults key of the once-only rule (none: no such rule), and
  // the package's path.
  const std::optional<std::string>& showOnFirstOpenKey() const { return showOnFirstOpenKey_; }
  void setShowOnFirstOpenKey(std::optional<std::string> key) { showOnFirstOpenKey_ = std::move(key); }
  const std::string& destPath() const { return destPath_; }
  void setDestPath(std::string path) { destPath_ = std::move(path); }

 private:
  KOVNotifController();
  // `padScale`: a notice shown on a pad is scaled as the pad scales.
  std::shared_ptr<KOVCustomView> showIn(const std::shared_ptr<plat::UIView>& view, bool padScale);
  std::shared_ptr<KOVCustomView> buildAndShow(bool padScale);
  // Puts a notice whose picture is decoded over the view, if it is still there.
  void place(KOVCustomView& notice, bool padScale);

  std::shared_ptr<KOVNotifHost> host_;
  bool forceToLandscape_ = false;
  std::optional<std::string> showOnFirstOpenKey_;
  std::weak_ptr<plat::UIView> view_;
  std::string destPath_;
};
