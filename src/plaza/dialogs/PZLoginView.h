#pragma once
// PZLoginView: a drop-in log-in / log-out button for the Plaza session: the
// stretchable button image with a centred white label ("Log in with Plaza"
// or "Log out").
//
// It follows the active session wherever it changes (the set and unset
// notifications), opens it from a cached token without showing anything as
// soon as it is made, opens it with login when tapped while logged out, and
// offers a log-out sheet (through the alert presenter) when tapped while
// logged in. While the session is open it fetches the user ("me", answered
// from the disk cache when it can) and tells an optional delegate what it
// shows, the user it fetched and the errors it met. The first time it
// enters a window it may show the login tooltip above itself.
//
// Main thread only. Make it with create() (or std::make_shared): the
// session, the fetch and the sheet reach the view through a reference it
// clears when it goes, and hold it alive only while they call it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "plaza/core/PZSession.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"

namespace plat {
class UIButton;
}
class PZGraphObject;
class PZLoginTooltipView;
class PZLoginView;
class PZRequestConnection;

// Every method optional.
class PZLoginViewDelegate {
 public:
  virtual ~PZLoginViewDelegate() = default;
  virtual void loginViewShowingLoggedInUser(PZLoginView&) {}
  virtual void loginViewFetchedUserInfo(PZLoginView&, const std::shared_ptr<PZGraphObject>& /*user*/) {}
  virtual void loginViewShowingLoggedOutUser(PZLoginView&) {}
  virtual void loginViewHandleError(PZLoginView&, const plat::Error&) {}
};

enum PZLoginViewTooltipBehavior : uint64_t {
  PZLoginViewTooltipBehaviorDefault = 0,       // as the server's app settings say
  PZLoginViewTooltipBehaviorForceDisplay = 1,  // each time the view enters a window
  PZLoginViewTooltipBehaviorDisable = 2,
};

// A label whose text casts a soft dark shadow one point below it.
class PZShadowLabel : public plat::UILabel {
 public:
  using plat::UILabel::UILabel;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
};

class PZLoginView : public plat::UIView, private PZSessionObserver {
 public:
  using Permissions = std::vector<std::string>;
  // The label's font: "HelveticaNeue-Bold" at 14 points (Liberation Sans Bold).
  static plat::Font labelFont();
  // The sheet's buttons: the cancel button comes first.
  static constexpr int kCancelButtonIndex = 0;
  static constexpr int kLogOutButtonIndex = 1;

  explicit PZLoginView(const plat::CGRect& frame = {});
  ~PZLoginView() override;
  static std::shared_ptr<PZLoginView> create(const plat::CGRect& frame = {});
  // One list used as it is (not read-only, the view's default audience).
  static std::shared_ptr<PZLoginView> createWithPermissions(Permissions permissions);
  static std::shared_ptr<PZLoginView> createWithReadPermissions(Permissions readPermissions);
  static std::shared_ptr<PZLoginView> createWithPublishPermissions(Permissions publishPermissions,
                                                                   PZSessionDefaultAudience defaultAudience);

  // Held weakly. A different delegate hears what the view shows 0.01 s
  // later, on the main run loop; the same one again changes nothing.
  std::shared_ptr<PZLoginViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PZLoginViewDelegate> delegate);

  const std::optional<Permissions>& permissions() const { return permissions_; }
  void setPermissions(std::optional<Permissions> permissions) { permissions_ = std::move(permissions); }
  const std::optional<Permissions>& readPermissions() const { return readPermissions_; }
  void setReadPermissions(std::optional<Permissions> permissions) { readPermissions_ = std::move(permissions); }
  const std::optional<Permissions>& publishPermissions() const { return publishPermissions_; }
  void setPublishPermissions(std::optional<Permissions> permissions) { publishPermissions_ = std::move(permissions); }
  PZSessionDefaultAudience defaultAudience() const { return defaultAudience_; }
  void setDefaultAudience(PZSessionDefaultAudience audience) { defaultAudience_ = audience; }
  PZSessionLoginBehavior loginBehavior() const { return loginBehavior_; }
  void setLoginBehavior(PZSessionLoginBehavior behavior) { loginBehavior_ = behavior; }
  uint64_t tooltipBehavior() const { return tooltipBehavior_; }
  void setTooltipBehavior(uint64_t behavior) { tooltipBehavior_ = behavior; }
  uint64_t tooltipColorStyle() const { return tooltipColorStyle_; }
  void setTooltipColorStyle(uint64_t style) { tooltipColorStyle_ = style; }
  bool hasShownTooltipBubble() const { return hasShownTooltipBubble_; }
  void setHasShownTooltipBubble(bool shown) { hasShownTooltipBubble_ = shown; }

  // The session the view follows (null after an unset notification, until
  // the next set or tap), the fetched user and the fetch in flight.
  const PZSession::Ptr& session() const { return session_; }
  const std::shared_ptr<PZGraphObject>& user() const { return user_; }
  const std::shared_ptr<PZRequestConnection>& request() const { return request_; }
  PZShadowLabel& label() const { return *label_; }
  plat::UIButton& button() const { return *button_; }
  // The tooltip last made (it may not have come on screen).
  const std::shared_ptr<PZLoginTooltipView>& tooltip() const { return tooltip_; }

  static std::string logInText();
  static std::string logOutText();
  // The size shared by every login view, worked out as each is made.
  static plat::CGSize defaultSize();
  // The default size, whatever is asked.
  plat::CGSize sizeThatFits(plat::CGSize size) const override;

  // The button's touch-up-inside action.
  void buttonPressed();
  // The log-out sheet's answer: "Log out" closes the active session and
  // clears its token; anything else does nothing.
  void actionSheetDidDismissWithButtonIndex(int buttonIndex);
  void didMoveToWindow() override;
  void boundsSizeDidChange(plat::CGSize old) override;

 private:
  struct Ref;
  void initialize();
  void initializeBlocks();
  void configureViewForStateLoggedIn(bool loggedIn);
  void fetchMeInfo();
  void showTooltipIfNeeded();
  void informDelegate(bool userOnly);
  void informDelegateOfError(const std::optional<plat::Error>& error);
  void wireViewForSessionWithoutOpening(const PZSession::Ptr& session);
  void wireViewForSession(const PZSession::Ptr& session, const plat::Value& userInfo);
  void unwireViewForSession();
  void sessionDidChange(PZSession& session, std::string_view key) override;
  // Fetches the user when the wired session is open, shows its state and
  // tells the delegate of a change.
  void showSessionState();
  void requestFinished(const std::shared_ptr<PZRequestConnection>& connection,
                       const std::shared_ptr<PZGraphObject>& result, const std::optional<plat::Error>& error);

  bool hasShownTooltipBubble_ = false;
  PZSessionDefaultAudience defaultAudience_ = PZSessionDefaultAudienceNone;
  PZSessionLoginBehavior loginBehavior_ = PZSessionLoginBehaviorAppSwitchWithDialogFallback;
  std::optional<Permissions> permissions_, readPermissions_, publishPermissions_;
  uint64_t tooltipBehavior_ = PZLoginViewTooltipBehaviorDefault;
  uint64_t tooltipColorStyle_ = 0;
  std::weak_ptr<PZLoginViewDelegate> delegate_;
  std::shared_ptr<PZShadowLabel> label_;
  std::shared_ptr<plat::UIButton> button_;
  PZSession::Ptr session_;
  std::shared_ptr<PZRequestConnection> request_;
  std::shared_ptr<PZGraphObject> user_;
  std::shared_ptr<PZLoginTooltipView> tooltip_;
  // What the session's state handler and the fetch's handler reach the
  // view through; cleared when the view goes.
  std::shared_ptr<Ref> ref_;
  PZSession::StateHandler sessionStateHandler_;
  std::function<void(const std::shared_ptr<PZRequestConnection>&, const std::shared_ptr<PZGraphObject>&,
                     const std::optional<plat::Error>&)>
      requestHandler_;
  std::optional<bool> lastObservedStateWasOpen_;
};
