/*
 * Builds a login screen in code and keeps it in step with the active session. The session's open
 * and closed notifications lead to updateControls, which reads the session afresh and, when the
 * user isn't known yet, requests them; the answer stores the user and runs updateControls again.
 * The session's state handler serves the delegate and the attemptingLogin_ flag, not the controls.
 * Handlers given to sessions and requests reach the controller through a shared Ref that the
 * destructor empties. Methods that can run before viewDidLoad check that the views exist.
 */
#include "plaza/dialogs/PZUserSettingsViewController.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZProfilePictureView.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

using plat::CGRect;

namespace {

constexpr plat::Color kScreenBlue = plat::Color::rgb255(59, 89, 152);
constexpr plat::Color kLoggedOutText = plat::Color::rgb255(166, 174, 215);
constexpr plat::Color kButtonTitle = plat::Color::rgb255(75, 81, 100);
constexpr plat::Color kButtonTitleShadow = plat::Color::rgb255(212, 218, 225);
// Vertical places are fixed; only the horizontal ones follow the canvas.
constexpr double kLogoCenterY = 68;
constexpr double kContainerY = 135, kContainerHeight = 110;
constexpr double kPictureSize = 64;
constexpr double kLabelY = 78, kLabelHeight = 20, kLabelGap = 16;
constexpr double kButtonY = 285;

plat::Image settingsImage(const std::string& name) {
  return plat::imageNamed(PZUserSettingsViewController::kImagesPath + name);
}

// A view of fixed width whose left and right margins both stretch: the
// canvas's change of width is shared between them as they stand.
void followWidth(plat::UIView& view, double oldWidth, double newWidth) {
  CGRect frame = view.frame();
  const double left = frame.minX(), right = oldWidth - frame.maxX();
  const double grow = newWidth - oldWidth;
  // A view with margins of 40 and 120 on a canvas growing from 320 to 480 takes a quarter of the
  // 160 on its left and moves by 40. With margins that sum to zero, as for the container filling
  // the width, there is no ratio to divide by; it moves by half the growth and stays centred at
  // its old width.
  frame.origin.x += left + right != 0 ? grow * left / (left + right) : grow / 2;
  view.setFrame(frame);
}

plat::Value usage(const char* key, bool value) {
  return plat::Value(plat::Value::Dictionary{{key, plat::Value(value)}});
}

}  // namespace

// The one reference the blocks hold; the controller clears it as it goes.
struct PZUserSettingsViewController::Ref {
  PZUserSettingsViewController* controller = nullptr;
  // The controller, held alive for the call when something shares it.
  std::pair<PZUserSettingsViewController*, std::shared_ptr<plat::UIViewController>> hold() const {
    // The shared half is null for a controller that no shared pointer owns, yet the plain pointer
    // still works, so callers test only the first. They must keep the second in a variable for the
    // whole call.
    if (!controller) return {nullptr, nullptr};
    return {controller, controller->weak_from_this().lock()};
  }
};

PZUserSettingsViewController::PZUserSettingsViewController() { initializeBlocks(); }

PZUserSettingsViewController::PZUserSettingsViewController(std::string nibName, const plat::Bundle* nibBundle) {
  // The screen builds its own interface: the nib names nothing it loads.
  (void)nibName, (void)nibBundle;
  setCancelButton(nullptr);
  attemptingLogin_ = false;
  const std::string path = plat::Bundle::mainBundle().pathForResource(kResourceBundleName, "bundle");
  std::error_code error;
  // With an error code given, a path that can't be examined counts as no directory instead of
  // throwing. bundle_ then stays null and the screen works on with the fallback texts.
  if (!path.empty() && std::filesystem::is_directory(path, error)) {
    bundle_ = std::make_unique<plat::Bundle>(path);
  } else {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorInformational,
                                 "WARNING: PZUserSettingsViewController could not find "
                                 "PZUserSettingsViewResources.bundle");
  }
  initializeBlocks();
}

PZUserSettingsViewController::~PZUserSettingsViewController() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // A session may keep the state handler and a request the other: neither
  // finds the controller any more.
  if (sessionStateHandler_) sessionStateHandler_(nullptr, PZSessionStateClosed, std::nullopt);
}

// The handlers capture ref_ and never the controller itself, so a session or request may keep them
// as long as it likes. A null session is the signal to empty the Ref; openSession's wrapper passes
// a reference's address, so a real session never sends it.
void PZUserSettingsViewController::initializeBlocks() {
  ref_ = std::make_shared<Ref>();
  ref_->controller = this;
  sessionStateHandler_ = [ref = ref_](PZSession* session, PZSessionState state,
                                      const std::optional<plat::Error>& error) {
    if (!session) {
      ref->controller = nullptr;
      return;
    }
    // The delegate may let go of the controller while being told, so it is held until the call is
    // over.
    const auto [controller, keep] = ref->hold();
    if (controller) controller->sessionStateChanged(*session, state, error);
  };
  requestHandler_ = [ref = ref_](const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr& result,
                                 const std::optional<plat::Error>&) {
    // A failed fetch changes nothing: the label keeps "Logged in".
    if (!result) return;
    const auto [controller, keep] = ref->hold();
    if (!controller) return;
    // If the session has closed before the answer came, updateControls drops this user again.
    controller->me_ = result;
    controller->updateControls();
  };
}

// Gives null both without a delegate and for one of another kind, so each caller tests the result.
PZUserSettingsDelegate* PZUserSettingsViewController::settingsDelegate() const {
  return dynamic_cast<PZUserSettingsDelegate*>(delegate);
}

std::string PZUserSettingsViewController::localized(const char* key, const char* fallback) const {
  return PZUtility::localizedStringForKey(key, fallback, bundle_.get());
}

// Views are added from back to front, the background first. The button is made last, and
// canvasViewDidChangeFrame takes its presence as the sign that the others exist too.
void PZUserSettingsViewController::viewDidLoad() {
  PZViewController::viewDidLoad();
  // A screen that nobody presented has nothing to be dismissed from, so it gets no done button.
  if (!presentingViewController()) setDoneButton(nullptr);

  plat::UIView& canvas = *canvasView();
  const double width = canvas.bounds().width();
  view()->setBackgroundColor(kScreenBlue);
  backgroundImageView_ = std::make_shared<plat::UIImageView>(canvas.bounds());
  backgroundImageView_->setUserInteractionEnabled(false);
  canvas.addSubview(backgroundImageView_);
  updateBackgroundImage();

  logo_ = std::make_shared<plat::UIImageView>(settingsImage("plaza-logo.png"));
  logo_->setCenter({width / 2, kLogoCenterY});
  canvas.addSubview(logo_);

  container_ = std::make_shared<plat::UIView>(CGRect{0, kContainerY, width, kContainerHeight});
  profilePicture_ =
      std::make_shared<PZProfilePictureView>(CGRect{width / 2 - kPictureSize / 2, 0, kPictureSize, kPictureSize});
  profilePicture_->setPictureCropping(PZProfilePictureCroppingSquare);
  container_->addSubview(profilePicture_);
  connectedStateLabel_ = std::make_shared<plat::UILabel>(CGRect{0, kLabelY, width, kLabelHeight});
  connectedStateLabel_->setTextAlignment(plat::TextAlignment::Center);
  connectedStateLabel_->setNumberOfLines(0);
  connectedStateLabel_->setFont(plat::Font::boldSystemFont(16));
  connectedStateLabel_->setShadowOffset({0, -1});
  container_->addSubview(connectedStateLabel_);
  canvas.addSubview(container_);

  const plat::Image pressed = settingsImage("silver-button-pressed.png");
  // The button takes its size from the pressed image. Truncation puts its left edge on a whole
  // point: an image 215 wide on a width of 320 gives 52, not 52.5.
  const plat::CGSize buttonSize = pressed.size();
  loginLogoutButton_ = std::make_shared<plat::UIButton>(
      CGRect{std::trunc((width - buttonSize.width) / 2), kButtonY, buttonSize.width, buttonSize.height});
  loginLogoutButton_->setBackgroundImage(settingsImage("silver-button-normal.png"), plat::kControlStateNormal);
  loginLogoutButton_->setBackgroundImage(pressed, plat::kControlStateHighlighted);
  loginLogoutButton_->setTitleColor(kButtonTitle);
  loginLogoutButton_->setTitleFont(plat::Font::boldSystemFont(18));
  loginLogoutButton_->setTitleShadowColor(kButtonTitleShadow);
  loginLogoutButton_->setTitleShadowOffset({0, 1});
  loginLogoutButton_->addTarget(
      this, [this](plat::UIControl&) { loginLogoutButtonPressed(); }, plat::kControlEventTouchUpInside);
  canvas.addSubview(loginLogoutButton_);
  // The width the views are placed for, from which canvasViewDidChangeFrame measures the next
  // change.
  laidOutWidth_ = width;

  // A cached token opens the session without showing anything.
  if (!PZSession::activeSessionIfOpen()) openSession(false);

  // A session opened on the spot above is not observed here; the updateControls at the end shows
  // it. Later changes arrive through these notifications.
  auto& center = plat::NotificationCenter::defaultCenter();
  for (const char* name :
       {PZSessionDidBecomeOpenActiveSessionNotification, PZSessionDidBecomeClosedActiveSessionNotification}) {
    center.addObserver(
        this, [this](const plat::Notification&) { handleActiveSessionStateChanged(); }, name);
  }
  updateControls();
}

void PZUserSettingsViewController::canvasViewDidChangeFrame() {
  if (!loginLogoutButton_) return;  // the content is not made yet
  const double width = canvasView()->bounds().width();
  backgroundImageView_->setFrame(canvasView()->bounds());
  // A change of height alone only resizes the background. The picture and the label lie in the
  // container and move along with it.
  if (width == laidOutWidth_) return;
  for (plat::UIView* view : {static_cast<plat::UIView*>(logo_.get()), container_.get(),
                             static_cast<plat::UIView*>(loginLogoutButton_.get())}) {
    followWidth(*view, laidOutWidth_, width);
  }
  // Must come after the moves, which need the old width to work out the margins.
  laidOutWidth_ = width;
}

void PZUserSettingsViewController::viewWillAppear(bool animated) {
  PZViewController::viewWillAppear(animated);
  PZAppEvents::logImplicitEvent(kUsageEvent, std::nullopt, usage("view_will_appear", true),
                                PZSession::activeSessionIfExists());
}

// Drops the observers because viewDidLoad adds them again when the view is next loaded.
void PZUserSettingsViewController::viewDidUnload() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void PZUserSettingsViewController::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  PZViewController::willRotateToInterfaceOrientation(to, duration);
  updateBackgroundImage();
}

unsigned PZUserSettingsViewController::supportedInterfaceOrientations() const {
  // A pad gets all four orientations, joined from two masks; any other device gets upright
  // portrait only.
  if (plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad) {
    return plat::kOrientationMaskAllButUpsideDown |
           plat::orientationMask(plat::InterfaceOrientation::PortraitUpsideDown);
  }
  return plat::kOrientationMaskPortrait;
}

// Builds the image's name from the device and the orientation, such as
// "loginBackgroundIPhoneLandscape.jpg". Any idiom but phone takes the pad image, and any
// orientation but the two portrait ones takes the landscape image.
void PZUserSettingsViewController::updateBackgroundImage() {
  if (!backgroundImageView_) return;
  const plat::InterfaceOrientation orientation = interfaceOrientation();
  const bool portrait = orientation == plat::InterfaceOrientation::Portrait ||
                        orientation == plat::InterfaceOrientation::PortraitUpsideDown;
  const bool pad = plat::UIScreen::userInterfaceIdiom() != plat::UserInterfaceIdiom::Phone;
  std::string name = "loginBackground";
  name += pad ? "IPad" : "IPhone";
  name += portrait ? "Portrait" : "Landscape";
  name += ".jpg";
  backgroundImageView_->setImage(settingsImage(name));
}

// Sets every control for the state found, so it may be called at any time and repeatedly. Before
// viewDidLoad it does nothing.
void PZUserSettingsViewController::updateControls() {
  if (!connectedStateLabel_) return;
  plat::UILabel& label = *connectedStateLabel_;
  if (!PZSession::activeSessionIfOpen()) {
    // Forgets the user, so that the next login fetches its own instead of showing the previous
    // name and picture.
    me_ = nullptr;
    label.setTextColor(kLoggedOutText);
    label.setShadowColor(std::nullopt);
    const CGRect box = container_->bounds();
    // With the picture hidden, the label moves to the middle of the container.
    label.setCenter({box.midX(), box.midY()});
    profilePicture_->setHidden(true);
    label.setText(localized("PZUSVC:NotLoggedIn", "Not logged in"));
    profilePicture_->setProfileID(std::nullopt);
    loginLogoutButton_->setTitle(localized("PZUSVC:LogIn", "Log In..."), plat::kControlStateNormal);
    return;
  }
  loginLogoutButton_->setTitle(localized("PZUSVC:LogOut", "Log Out"), plat::kControlStateNormal);
  label.setTextColor(plat::Color::white(1));
  label.setShadowColor(plat::Color::black());
  // Undoes the centring of the logged-out state and puts the label under the picture: 64 + 16 = 80
  // down.
  label.setFrame({0, profilePicture_->bounds().height() + kLabelGap, label.bounds().width(), kLabelHeight});
  profilePicture_->setHidden(false);
  if (me_) {
    const plat::Value name = me_->objectForKey("name").value();
    const plat::Value id = me_->objectForKey("id").value();
    // A name that is missing or not a string shows as empty text, and such an id leaves the blank
    // silhouette.
    label.setText(name.isString() ? name.stringValue() : std::string());
    profilePicture_->setProfileID(id.isString() ? std::optional<std::string>(id.stringValue()) : std::nullopt);
  } else {
    label.setText(localized("PZUSVC:LoggedIn", "Logged in"));
    profilePicture_->setProfileID(std::nullopt);
    // The answer comes back through requestHandler_, which sets me_ and calls this method again;
    // that call takes the branch above, so the two don't go round in a loop. A failed request
    // doesn't call back here, and the next update asks again.
    PZRequest::requestForMe()->startWithCompletionHandler(requestHandler_);
  }
}

// The delegate is told before silent attempts as well as before those that may show a login. Which
// call opens the session depends on the permission fields: permissions_ wins when set, even if
// empty; otherwise publish permissions are used if there are some, and read permissions, possibly
// none, if not.
void PZUserSettingsViewController::openSession(bool allowLoginUI) {
  if (PZUserSettingsDelegate* d = settingsDelegate()) d->loginViewControllerWillAttemptToLogUserIn(*this);
  // Set before the open call because the handler may run inside it, and sessionStateChanged
  // reports a login only while this flag is set.
  attemptingLogin_ = true;
  PZSession::StateHandler handler = [handler = sessionStateHandler_](PZSession& session, PZSessionState state,
                                                                     const std::optional<plat::Error>& error) {
    handler(&session, state, error);
  };
  // Kept for the comparison at the end, which tells whether the call put a new session in place.
  // Holding it also prevents a new session from reusing its address and passing for the old one.
  const PZSession::Ptr before = PZSession::activeSessionIfExists();
  if (permissions_) {
    PZSession::openActiveSessionWithPermissions(*permissions_, allowLoginUI,
                                                PZSessionLoginBehaviorAppSwitchWithDialogFallback, false,
                                                defaultAudience_, std::move(handler));
  } else if (!publishPermissions_ || publishPermissions_->empty()) {
    PZSession::openActiveSessionWithReadPermissions(readPermissions_.value_or(Permissions{}), allowLoginUI,
                                                    std::move(handler));
  } else {
    // The set merges both lists, dropping duplicates and sorting: publish {"b", "a"} with read
    // {"a", "c"} asks for "a", "b", "c".
    std::set<std::string> merged(publishPermissions_->begin(), publishPermissions_->end());
    if (readPermissions_) merged.insert(readPermissions_->begin(), readPermissions_->end());
    PZSession::openActiveSessionWithPublishPermissions(Permissions(merged.begin(), merged.end()), defaultAudience_,
                                                       allowLoginUI, std::move(handler));
  }
  // A silent open without a cached token starts nothing: no session took
  // the handler, so nothing would ever end the attempt.
  if (!allowLoginUI && PZSession::activeSessionIfExists() == before) attemptingLogin_ = false;
}

void PZUserSettingsViewController::sessionStateChanged(PZSession&, PZSessionState state,
                                                       const std::optional<plat::Error>& error) {
  // Errors go to the delegate whether or not a login is being attempted, so those of an already
  // open session are reported too.
  if (error) {
    if (PZUserSettingsDelegate* d = settingsDelegate()) d->loginViewControllerReceivedError(*this, *error);
  }
  // The flag limits the login message to one for each attempt: later changes of an open session
  // stop here. It is cleared before the delegate is told, so a new attempt started from within
  // that call isn't wiped out. States that are neither open nor terminal leave the attempt
  // running, and a terminal one ends it without a login message.
  if (!attemptingLogin_) return;
  // The screen itself follows the open and closed notifications.
  if (state & PZSessionStateOpenBit) {
    attemptingLogin_ = false;
    if (PZUserSettingsDelegate* d = settingsDelegate()) d->loginViewControllerDidLogUserIn(*this);
  } else if (state & PZSessionStateTerminalBit) {
    attemptingLogin_ = false;
  }
}

void PZUserSettingsViewController::loginLogoutButtonPressed() {
  // Delegate calls below may release the controller; this keeps it alive to the end when it is
  // shared.
  const auto keep = weak_from_this().lock();
  // The session is held by its own pointer, so it outlasts the closing even if it stops being the
  // active one.
  if (const PZSession::Ptr open = PZSession::activeSessionIfOpen()) {
    // Logged before closing, so the event still goes out with the session being left. False stands
    // for logging out, true for logging in.
    PZAppEvents::logImplicitEvent(kUsageEvent, std::nullopt, usage("logging_in", false),
                                  PZSession::activeSessionIfExists());
    if (PZUserSettingsDelegate* d = settingsDelegate()) d->loginViewControllerWillLogUserOut(*this);
    open->closeAndClearTokenInformation();
    if (PZUserSettingsDelegate* d = settingsDelegate()) d->loginViewControllerDidLogUserOut(*this);
  } else {
    PZAppEvents::logImplicitEvent(kUsageEvent, std::nullopt, usage("logging_in", true),
                                  PZSession::activeSessionIfExists());
    openSession(true);
  }
}

// Needs nothing from the notification, since updateControls looks up the active session itself.
void PZUserSettingsViewController::handleActiveSessionStateChanged() { updateControls(); }
