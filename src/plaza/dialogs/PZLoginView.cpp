/*
 * Shows a log-in or log-out button that follows the active session and reports its state and user
 * to a delegate. initialize() tries a cached token if no session is open, wires the view to the
 * active session as an observer and listens for a change of active session. Later state changes
 * arrive in sessionDidChange() and pass through showSessionState(), which fetches the user, sets
 * the label and calls informDelegate(). A press opens a session or offers to log out. The session,
 * request and sheet handlers reach the view through the shared Ref, as they can outlive it.
 */
#include "plaza/dialogs/PZLoginView.h"

#include <algorithm>
#include <cmath>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZLoginTooltipView.h"
#include "plaza/dialogs/PZLoginViewButtonPNG.h"
#include "plaza/dialogs/PZLoginViewButtonPressedPNG.h"
#include "ui/Alert.h"
#include "ui/UIButton.h"

using plat::CGRect;
using plat::CGSize;

namespace {

constexpr const char* kUsageEvent = "pz_login_view_usage";
constexpr const char* kCacheIdentity = "PZLoginView";
constexpr double kDelegateReportDelay = 0.01;

// One size shared by the views. initialize() fills it in, so it holds no measured value until a
// first view has been made.
CGSize& sharedDefaultSize() {
  static CGSize size;
  return size;
}

// The sheet's title with the user's name, when there is one.
std::string sheetTitle(const std::shared_ptr<PZGraphObject>& user) {
  if (user) {
    const plat::Value name = user->objectForKey("name").value();
    if (name.isString() && !name.stringValue().empty()) {
      std::string title = PZUtility::localizedStringForKey("PZLV:LoggedInAs", "Logged in as %@");
      // A translation without the placeholder is returned as it stands, without the name.
      if (size_t at = title.find("%@"); at != std::string::npos) title.replace(at, 2, name.stringValue());
      return title;
    }
  }
  return PZUtility::localizedStringForKey("PZLV:LoggedInUsingPlaza", "Logged in using Plaza");
}

}  // namespace

// The one reference the handlers hold; the view clears it as it goes.
struct PZLoginView::Ref {
  PZLoginView* view = nullptr;
  // The view, held alive for the call when something shares it.
  std::pair<PZLoginView*, std::shared_ptr<plat::UIView>> hold() const {
    // The pointer and the owner are separate because the view may have no shared owner, as during
    // its constructor: the pointer is then still set while the second half is null. Callers keep
    // both for the length of the call, so a delegate that releases the view does not destroy it
    // under them.
    if (!view) return {nullptr, nullptr};
    return {view, view->weak_from_this().lock()};
  }
};

void PZShadowLabel::drawRect(plat::GraphicsContext& ctx, const CGRect& rect) {
  // Saving and restoring the state keeps the shadow off whatever is drawn in this context next.
  ctx.saveGState();
  ctx.setShadow({0, 1}, 1, plat::Color{0, 0, 0, 0.3});
  plat::UILabel::drawRect(ctx, rect);
  ctx.restoreGState();
}

plat::Font PZLoginView::labelFont() { return plat::Font{"Helvetica", 14, true}; }

std::string PZLoginView::logInText() {
  return PZUtility::localizedStringForKey("PZLV:LogInButton", "Log in with Plaza");
}

std::string PZLoginView::logOutText() { return PZUtility::localizedStringForKey("PZLV:LogOutButton", "Log out"); }

CGSize PZLoginView::defaultSize() { return sharedDefaultSize(); }

CGSize PZLoginView::sizeThatFits(CGSize) const { return sharedDefaultSize(); }

PZLoginView::PZLoginView(const CGRect& frame) : plat::UIView(frame) { initialize(); }

std::shared_ptr<PZLoginView> PZLoginView::create(const CGRect& frame) { return std::make_shared<PZLoginView>(frame); }

std::shared_ptr<PZLoginView> PZLoginView::createWithPermissions(Permissions permissions) {
  auto view = create();
  // Set after the constructor has run initialize(), so these permissions play no part in the
  // cached token opening there; buttonPressed() reads them.
  view->permissions_ = std::move(permissions);
  return view;
}

std::shared_ptr<PZLoginView> PZLoginView::createWithReadPermissions(Permissions readPermissions) {
  auto view = create();
  view->readPermissions_ = std::move(readPermissions);
  return view;
}

std::shared_ptr<PZLoginView> PZLoginView::createWithPublishPermissions(Permissions publishPermissions,
                                                                       PZSessionDefaultAudience defaultAudience) {
  auto view = create();
  view->publishPermissions_ = std::move(publishPermissions);
  view->defaultAudience_ = defaultAudience;
  return view;
}

// Undoes the places that know the view by plain pointer: the notification observers, the delayed
// delegate report, Ref and the session's observer list. A new registration that passes or captures
// the plain pointer needs its counterpart here.
PZLoginView::~PZLoginView() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  // A session may keep the state handler and call it later: it finds no view.
  if (ref_) ref_->view = nullptr;
  // Cancelled after Ref has been cleared: should the cancel run requestHandler_, it finds no view.
  if (request_) request_->cancel();
  unwireViewForSession();
}

void PZLoginView::initialize() {
  // An existing button marks the view as set up, so a second call adds no second set of observers
  // or subviews.
  if (button_) return;
  setClipsToBounds(true);
  // Must come first, because the session opening just below is given sessionStateHandler_.
  initializeBlocks();

  if (!PZSession::activeSessionIfOpen()) {
    // Opens a session from a cached token, showing nothing.
    PZSession::openActiveSessionWithReadPermissions({}, false, sessionStateHandler_);
  }
  wireViewForSession(PZSession::activeSession(), plat::Value());

  auto& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      this,
      [this](const plat::Notification& notification) {
        const auto* session = std::any_cast<PZSession::Ptr>(&notification.objects);
        if (!session || !*session) return;
        // The calls below can reach the delegate, which may release the view.
        const auto keep = weak_from_this().lock();
        wireViewForSession(*session, notification.userInfo);
        // A session already open when it becomes active has no state
        // change left to tell the view: it is shown now.
        if (session_ && session_->isOpen()) showSessionState();
      },
      PZSessionDidSetActiveSessionNotification);
  center.addObserver(
      this, [this](const plat::Notification&) { unwireViewForSession(); }, PZSessionDidUnsetActiveSessionNotification);

  const plat::Image normal = PZLoginViewButtonPNG::image();
  const plat::Image pressed = PZLoginViewButtonPressedPNG::image();
  // Top, left, bottom, right: the left 40 points of the image and 4 at the other edges keep their
  // size when the button is stretched.
  const plat::UIEdgeInsets caps{4, 40, 4, 4};
  button_ = std::make_shared<plat::UIButton>();
  button_->addTarget(
      this, [this](plat::UIControl&) { buttonPressed(); }, plat::kControlEventTouchUpInside);
  button_->setBackgroundImage(normal.resizableImageWithCapInsets(caps), plat::kControlStateNormal);
  button_->setBackgroundImage(pressed.resizableImageWithCapInsets(caps), plat::kControlStateHighlighted);
  addSubview(button_);

  const plat::Font font = labelFont();
  const plat::TextStyle style{font};
  // The wider of the two texts counts, so the button fits both and need not change size when the
  // label switches.
  const double textWidth = static_cast<float>(std::max(plat::measureText(logInText(), style).width,
                                                       plat::measureText(logOutText(), style).width));
  const CGSize imageSize = pressed.size();
  // With an image 50 wide and a text of 120 this gives 50 + 120 + 28 = 198. At that width the
  // label below starts at 37 and is 198 - 38 - 16 = 144 wide, the text plus 24.
  sharedDefaultSize() = {imageSize.width + textWidth + 12 + 16, imageSize.height};

  label_ = std::make_shared<PZShadowLabel>();
  label_->setTextAlignment(plat::TextAlignment::Center);
  label_->setBackgroundColor(plat::Color::clear());
  label_->setFont(font);
  label_->setTextColor(plat::Color::white(1));
  addSubview(label_);

  const CGRect frame = this->frame();
  // A frame wider than the default keeps its width and a narrower one is raised to it; the height
  // is taken from the image whatever the frame says.
  const double width = std::max(frame.width(), sharedDefaultSize().width);
  setFrame({frame.minX(), frame.minY(), width, imageSize.height});
  // Set after the view's own frame, so these values replace any stretching that
  // boundsSizeDidChange() did in between.
  button_->setFrame({0, 0, width, imageSize.height});
  label_->setFrame({imageSize.width - 13, -1, width - (imageSize.width - 12) - 16, imageSize.height});

  setBackgroundColor(plat::Color::clear());
  const bool open = session_ && session_->isOpen();
  if (open) fetchMeInfo();
  configureViewForStateLoggedIn(open);
  loginBehavior_ = PZSessionLoginBehaviorAppSwitchWithDialogFallback;
}

void PZLoginView::initializeBlocks() {
  ref_ = std::make_shared<Ref>();
  ref_->view = this;
  // Passes on nothing but errors; state changes reach the view through sessionDidChange().
  sessionStateHandler_ = [ref = ref_](PZSession&, PZSessionState, const std::optional<plat::Error>& error) {
    const auto [view, keep] = ref->hold();
    if (view && error) view->informDelegateOfError(error);
  };
  requestHandler_ = [ref = ref_](const std::shared_ptr<PZRequestConnection>& connection,
                                 const std::shared_ptr<PZGraphObject>& result,
                                 const std::optional<plat::Error>& error) {
    const auto [view, keep] = ref->hold();
    if (view) view->requestFinished(connection, result, error);
  };
}

void PZLoginView::requestFinished(const std::shared_ptr<PZRequestConnection>& connection,
                                  const std::shared_ptr<PZGraphObject>& result,
                                  const std::optional<plat::Error>& error) {
  // A fetch the view has let go of (cancelled as it was wired to another
  // session, or replaced by a newer one) says nothing about the user shown.
  if (connection != request_) return;
  // Cleared before the delegate is called, so a repeated callback from this connection no longer
  // matches and is dropped.
  request_ = nullptr;
  if (result) {
    user_ = result;
    informDelegate(true);
  } else {
    user_ = nullptr;
    // Once the session has closed, a failed fetch is not worth an error to the delegate; the user
    // is cleared either way.
    if (session_ && session_->isOpen()) informDelegateOfError(error);
  }
}

void PZLoginView::setDelegate(std::weak_ptr<PZLoginViewDelegate> delegate) {
  if (delegate.lock() == delegate_.lock()) return;
  delegate_ = std::move(delegate);
  // The report comes from the run loop, after setDelegate() has returned. Passing the view as the
  // key lets the destructor cancel it.
  plat::RunLoop::main().performAfterDelay(
      kDelegateReportDelay, this,
      [ref = ref_] {
        const auto [view, keep] = ref->hold();
        if (view) view->informDelegate(false);
      },
      "informDelegate:");
}

void PZLoginView::wireViewForSessionWithoutOpening(const PZSession::Ptr& session) {
  if (request_) {
    request_->cancel();
    request_ = nullptr;
  }
  // The session keeps a plain pointer to its observers: never two.
  unwireViewForSession();
  // Assigned after the unwiring, which needs the former session_ to remove the observer from it.
  session_ = session;
  if (session_) session_->addObserver(this);
}

void PZLoginView::wireViewForSession(const PZSession::Ptr& session, const plat::Value& userInfo) {
  wireViewForSessionWithoutOpening(session);
  // Opens a session that has its token loaded but is not yet open, unless the notification says an
  // opening is already under way; a second one would then be started on top of it.
  if (session_ && session_->state() == PZSessionStateCreatedTokenLoaded &&
      !userInfo[PZSessionDidSetActiveSessionNotificationUserInfoIsOpening].boolValue()) {
    session_->openWithBehavior(loginBehavior_, sessionStateHandler_);
  }
}

void PZLoginView::unwireViewForSession() {
  // Lets callers unwire without a check, even twice in a row, as buttonPressed() does by way of
  // wireViewForSession().
  if (!session_) return;
  session_->removeObserver(this);
  session_ = nullptr;
}

void PZLoginView::sessionDidChange(PZSession& session, std::string_view key) {
  // Changes of other keys, and those from a session the view no longer follows, are ignored.
  if (key != "state" || &session != session_.get()) return;
  // While the view is being made, its last steps show the session's state.
  if (!label_) return;
  // The delegate may release the view from inside showSessionState(); this reference lets the call
  // finish.
  const auto keep = weak_from_this().lock();
  showSessionState();
}

// Needs a session: both callers have made sure session_ is not null. The label is set before the
// delegate hears, so the delegate finds the view already in its new state.
void PZLoginView::showSessionState() {
  const bool open = session_->isOpen();
  if (open) fetchMeInfo();
  configureViewForStateLoggedIn(open);
  informDelegate(false);
}

void PZLoginView::configureViewForStateLoggedIn(bool loggedIn) {
  if (loggedIn) {
    label_->setText(logOutText());
  } else {
    label_->setText(logInText());
    // Otherwise the next user's log-out sheet could show the former user's name until the new
    // fetch ends.
    user_ = nullptr;
  }
}

void PZLoginView::fetchMeInfo() {
  if (!session_) return;
  auto me = PZRequest::requestForMe();
  me->setSession(session_);
  auto connection = PZRequestConnection::create();
  connection->addRequest(std::move(me), requestHandler_);
  // Stored before the start, since requestFinished() drops answers from a connection other than
  // request_, and a cached answer could come at once. An earlier connection is not cancelled here,
  // but its answer no longer matches.
  request_ = connection;
  connection->startWithCacheIdentity(std::string(kCacheIdentity), true);
}

// With userOnly it passes on user_, which is null if none is known. Otherwise it reports a change
// of the active session's open state: of open, open, closed, the second is silent because
// lastObservedStateWasOpen_ already says so.
void PZLoginView::informDelegate(bool userOnly) {
  const auto delegate = delegate_.lock();
  if (userOnly) {
    if (delegate) delegate->loginViewFetchedUserInfo(*this, user_);
    return;
  }
  if (PZSession::activeSession()->isOpen()) {
    if (lastObservedStateWasOpen_ != true) {
      lastObservedStateWasOpen_ = true;
      if (delegate) delegate->loginViewShowingLoggedInUser(*this);
      // A user fetched before this report is passed on after the logged-in call. The nested call
      // takes the userOnly branch and goes no deeper.
      if (user_) informDelegate(true);
    }
  } else if (lastObservedStateWasOpen_ != false) {
    lastObservedStateWasOpen_ = false;
    if (delegate) delegate->loginViewShowingLoggedOutUser(*this);
  }
}

void PZLoginView::informDelegateOfError(const std::optional<plat::Error>& error) {
  if (!error) return;
  if (const auto delegate = delegate_.lock()) delegate->loginViewHandleError(*this, *error);
}

void PZLoginView::buttonPressed() {
  const auto keep = weak_from_this().lock();
  const PZSession::Ptr active = PZSession::activeSession();
  // The view was following another session, so its label may not match the active one. This press
  // brings the view into step and ends there; the log-in and log-out choice and the usage event
  // below wait for the next press.
  if (session_ != active) {
    unwireViewForSession();
    wireViewForSession(active, plat::Value());
    configureViewForStateLoggedIn(active->isOpen());
    informDelegate(false);
    return;
  }

  bool loggingIn = false;
  if (active->isOpen()) {
    auto sheet = plat::Alert::create(
        plat::Alert::Style::ActionSheet, sheetTitle(user_), "",
        PZUtility::localizedStringForKey("PZLV:CancelAction", "Cancel"),
        {PZUtility::localizedStringForKey("PZLV:LogOutAction", "Log out")}, [ref = ref_](plat::Alert&, int index) {
          const auto [view, hold] = ref->hold();
          if (view) view->actionSheetDidDismissWithButtonIndex(index);
        });
    sheet->show();
  } else {
    loggingIn = true;
    // An empty publish list counts as none.
    const bool hasPublish = publishPermissions_ && !publishPermissions_->empty();
    // permissions_, once set, takes precedence, even when empty; the read and publish lists are
    // then not looked at.
    if (permissions_) {
      PZSession::openActiveSessionWithPermissions(permissions_, true, loginBehavior_, false, defaultAudience_,
                                                  sessionStateHandler_);
    } else if (!hasPublish) {
      PZSession::openActiveSessionWithPermissions(readPermissions_, true, loginBehavior_, true,
                                                  PZSessionDefaultAudienceNone, sessionStateHandler_);
    } else {
      // Publish permissions come first and read permissions follow without duplicates: publish {a,
      // b} and read {b, c} give {a, b, c}. The merge works on a copy, so the view's own lists stay
      // as they were for the next press.
      Permissions merged = *publishPermissions_;
      if (readPermissions_) {
        for (const std::string& permission : *readPermissions_) {
          if (std::find(merged.begin(), merged.end(), permission) == merged.end()) merged.push_back(permission);
        }
      }
      PZSession::openActiveSessionWithPermissions(merged, true, loginBehavior_, false, defaultAudience_,
                                                  sessionStateHandler_);
    }
  }
  // Sent once the sheet has been put up or the login begun, so a false logging_in means that
  // logging out was offered, not that it happened.
  PZAppEvents::logImplicitEvent(kUsageEvent, std::nullopt,
                                plat::Value(plat::Value::Dictionary{{"logging_in", plat::Value(loggingIn)}}), nullptr);
}

void PZLoginView::actionSheetDidDismissWithButtonIndex(int buttonIndex) {
  if (buttonIndex != kLogOutButtonIndex) return;
  // Nothing is updated here: the label and the delegate follow through sessionDidChange() when the
  // state changes.
  PZSession::activeSession()->closeAndClearTokenInformation();
}

void PZLoginView::didMoveToWindow() {
  plat::UIView::didMoveToWindow();
  // Without a window the view has been taken off screen, and the tooltip has nowhere to appear.
  if (!window()) return;
  // Unless display is forced, the tooltip gets one try per view. The flag is set even if
  // showTooltipIfNeeded() declines, as it does for an open session.
  if (tooltipBehavior_ == PZLoginViewTooltipBehaviorForceDisplay || !hasShownTooltipBubble_) {
    showTooltipIfNeeded();
    hasShownTooltipBubble_ = true;
  }
}

void PZLoginView::showTooltipIfNeeded() {
  // An open session rules the tooltip out even when display is forced.
  if ((session_ && session_->isOpen()) || tooltipBehavior_ == PZLoginViewTooltipBehaviorDisable) return;
  // Kept: an unforced tooltip waits for the app settings before it shows.
  tooltip_ = PZLoginTooltipView::create();
  tooltip_->setColorStyle(tooltipColorStyle_);
  if (tooltipBehavior_ == PZLoginViewTooltipBehaviorForceDisplay) tooltip_->setForceDisplay(true);
  tooltip_->presentFromView(*this);
}

void PZLoginView::boundsSizeDidChange(CGSize old) {
  // The button and the label stretch with the view's width.
  const double grow = bounds().width() - old.width;
  if (grow == 0) return;
  for (plat::UIView* view : {static_cast<plat::UIView*>(button_.get()), static_cast<plat::UIView*>(label_.get())}) {
    // The size can change before initialize() has made the button or the label.
    if (!view) continue;
    CGRect frame = view->frame();
    frame.size.width = std::max(0.0, frame.width() + grow);
    view->setFrame(frame);
  }
}
