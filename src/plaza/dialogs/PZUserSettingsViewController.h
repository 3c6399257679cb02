#pragma once
// PZUserSettingsViewController: a ready-made screen for logging in to and
// out of the social network. On the network's blue, over a background
// picture chosen by device and orientation, it shows the logo, the user's
// profile picture and name (or "Not logged in") and one silver button,
// "Log In..." or "Log Out".
//
// It follows the active session through its open and closed
// notifications, opens it silently from a cached token when its view
// loads, and tells its delegate (the inherited one, when it is a
// PZUserSettingsDelegate) of the login and logout steps it takes. Its
// pictures and texts come from "PZUserSettingsViewResources.bundle" in the
// main bundle; without it the texts are the English ones.
//
// Main thread only. Make it with std::make_shared: the session's state
// handler and the "me" request reach the controller through a reference
// it clears when it goes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "plaza/core/PZSessionTypes.h"
#include "plaza/dialogs/PZViewController.h"

namespace plat {
class Bundle;
class UIButton;
class UIImageView;
class UILabel;
}  // namespace plat
class PZGraphObject;
class PZProfilePictureView;
class PZRequestConnection;
class PZUserSettingsViewController;

// Every method optional.
class PZUserSettingsDelegate : public PZViewControllerDelegate {
 public:
  virtual void loginViewControllerWillAttemptToLogUserIn(PZUserSettingsViewController&) {}
  virtual void loginViewControllerDidLogUserIn(PZUserSettingsViewController&) {}
  virtual void loginViewControllerWillLogUserOut(PZUserSettingsViewController&) {}
  virtual void loginViewControllerDidLogUserOut(PZUserSettingsViewController&) {}
  virtual void loginViewControllerReceivedError(PZUserSettingsViewController&, const plat::Error&) {}
};

class PZUserSettingsViewController : public PZViewController {
 public:
  using Permissions = std::vector<std::string>;
  using SessionStateHandler = std::function<void(PZSession*, PZSessionState, const std::optional<plat::Error>&)>;
  using RequestHandler = std::function<void(const std::shared_ptr<PZRequestConnection>&,
                                            const std::shared_ptr<PZGraphObject>&, const std::optional<plat::Error>&)>;

  // The resource bundle's name and where its pictures are, relative to the
  // main bundle.
  static constexpr const char* kResourceBundleName = "PZUserSettingsViewResources";
  static constexpr const char* kImagesPath = "PZUserSettingsViewResources.bundle/images/";
  // The implicit app event of a button press and of each appearance.
  static constexpr const char* kUsageEvent = "pz_user_settings_vc_usage";

  // The plain initialiser: the base controller, its cancel button kept,
  // no resource bundle.
  PZUserSettingsViewController();
  // With a nib: no cancel button, and the resource bundle looked up in the
  // main bundle (a warning is logged when it is missing).
  PZUserSettingsViewController(std::string nibName, const plat::Bundle* nibBundle);
  ~PZUserSettingsViewController() override;

  bool attemptingLogin() const { return attemptingLogin_; }
  void setAttemptingLogin(bool attempting) { attemptingLogin_ = attempting; }
  PZSessionDefaultAudience defaultAudience() const { return defaultAudience_; }
  void setDefaultAudience(PZSessionDefaultAudience audience) { defaultAudience_ = audience; }
  // When set, used instead of the read and publish lists.
  const std::optional<Permissions>& permissions() const { return permissions_; }
  void setPermissions(std::optional<Permissions> permissions) { permissions_ = std::move(permissions); }
  const std::optional<Permissions>& readPermissions() const { return readPermissions_; }
  void setReadPermissions(std::optional<Permissions> permissions) { readPermissions_ = std::move(permissions); }
  const std::optional<Permissions>& publishPermissions() const { return publishPermissions_; }
  void setPublishPermissions(std::optional<Permissions> permissions) { publishPermissions_ = std::move(permissions); }

  // Made when the view loads.
  const std::shared_ptr<PZProfilePictureView>& profilePicture() const { return profilePicture_; }
  const std::shared_ptr<plat::UIImageView>& backgroundImageView() const { return backgroundImageView_; }
  const std::shared_ptr<plat::UILabel>& connectedStateLabel() const { return connectedStateLabel_; }
  const std::shared_ptr<plat::UIButton>& loginLogoutButton() const { return loginLogoutButton_; }
  // The user, once "me" has answered while the session is open.
  const std::shared_ptr<PZGraphObject>& me() const { return me_; }
  // The resource bundle; null when missing or not looked up.
  const plat::Bundle* bundle() const { return bundle_.get(); }
  // What the session and the "me" request call; a null session clears the
  // controller from both.
  const SessionStateHandler& sessionStateHandler() const { return sessionStateHandler_; }
  const RequestHandler& requestHandler() const { return requestHandler_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  virtual void viewDidUnload();
  // The background follows the controller's current orientation; the
  // target orientation is not looked at.
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  // Every orientation on a pad, portrait only on a phone.
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override { return true; }

  // The button's action: logs out when the active session is open, else
  // logs in with the login interface.
  void loginLogoutButtonPressed();
  // The active session opened or closed.
  void handleActiveSessionStateChanged();

 protected:
  void canvasViewDidChangeFrame() override;

 private:
  struct Ref;
  void initializeBlocks();
  void updateBackgroundImage();
  void updateControls();
  void sessionStateChanged(PZSession& session, PZSessionState state, const std::optional<plat::Error>& error);
  void openSession(bool allowLoginUI);
  PZUserSettingsDelegate* settingsDelegate() const;
  std::string localized(const char* key, const char* fallback) const;

  bool attemptingLogin_ = false;
  PZSessionDefaultAudience defaultAudience_ = PZSessionDefaultAudienceNone;
  std::optional<Permissions> permissions_, readPermissions_, publishPermissions_;
  std::shared_ptr<PZProfilePictureView> profilePicture_;
  std::shared_ptr<plat::UIImageView> backgroundImageView_;
  std::shared_ptr<plat::UILabel> connectedStateLabel_;
  std::shared_ptr<PZGraphObject> me_;
  std::shared_ptr<plat::UIButton> loginLogoutButton_;
  std::unique_ptr<plat::Bundle> bundle_;
  SessionStateHandler sessionStateHandler_;
  RequestHandler requestHandler_;
  std::shared_ptr<Ref> ref_;
  // The logo and the middle container, kept to follow the canvas's width.
  std::shared_ptr<plat::UIImageView> logo_;
  std::shared_ptr<plat::UIView> container_;
  double laidOutWidth_ = 0;
};
