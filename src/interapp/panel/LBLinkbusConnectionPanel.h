#pragma once
// The connection panel: a strip at the right, left or bottom edge of the
// screen, in a window of its own at status-bar level, that shows the other
// apps of the hub's connection graph while this app is connected. A tap on
// an app opens its controls beside it (switch to it, press its triggers);
// the user pushes the panel off the screen by its handle and pulls it back
// with a small tab from the same edge (LBLinkbusConnectionPanelGestures.cpp);
// while pushed away, a connection change makes it peek for 2.0 s.
//
// The controller makes one panel and keeps it for its life. The panel
// follows the controller's notifications, the interface's turns and memory
// warnings by itself, posts "LBConnectionPanelShownNotification" and
// "LBConnectionPanelHiddenNotification" (object: the controller's
// notification object) and lays its content out in
// LBLinkbusConnectionPanelLayout.cpp.
//
// Geometry: the window is a 70-point strip along the edge of the interface
// (the screen turned as the status bar stands); the panel view rests flush
// against the edge in the middle of the strip and slides in from, and out
// across, the edge. Main thread; timers and motions on the main run loop.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Cache.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observable.h"
#include "graphics/Geometry.h"
#include "graphics/Image.h"
#include "interapp/panel/LBConnectionPanelViews.h"
#include "ui/InterfaceOrientation.h"
#include "ui/UIGestureRecognizer.h"

class LBButton;
class LBConnectionPanelController;
class LBDrag;
class LBLinkbusConnectionPanel;
class LBLinkbusConnectionPanelWindow;
class LBPeer;
class LBPort;
namespace plat {
class Timer;
class UIScrollView;
class UIWindow;
}  // namespace plat

inline constexpr const char* LBConnectionPanelShownNotification = "LBConnectionPanelShownNotification";
inline constexpr const char* LBConnectionPanelHiddenNotification = "LBConnectionPanelHiddenNotification";

class LBLinkbusConnectionPanelDelegate {
 public:
  virtual ~LBLinkbusConnectionPanelDelegate() = default;
  // False keeps the panel off the screen.
  virtual bool connectionPanelShouldAppear(LBLinkbusConnectionPanel& panel) = 0;
};

class LBLinkbusConnectionPanel : public plat::UIGestureRecognizerDelegate {
 public:
  static constexpr double kSlideDuration = 0.3;
  static constexpr double kToggleDuration = 0.2;
  static constexpr double kPeekDuration = 2.0;
  static constexpr double kHandleTabTimeout = 1.5;
  static constexpr double kHandleTabRevealDuration = 0.1;
  // The window's depth across the edge.
  static constexpr double kWindowDepth = 70;
  // How close to the edge an edge drag must start to bring out the tab.
  static constexpr double kEdgeDragZone = 30;
  // Every drag of the panel begins after this many points.
  static constexpr double kDragMinimumDistance = 4;

  // What an open app's controls are made of.
  struct Inset {
    std::shared_ptr<LBLinkbusConnectionPanelInsetView> container;  // null until laid out
    std::shared_ptr<LBButton> launch;                              // apps on this device
    std::map<uint32_t, std::shared_ptr<LBButton>> triggers;        // by numeric identifier
  };

  // Observes the controller's notifications (from its notification
  // object), the status bar's turns and memory warnings. No window or view
  // yet; not visible.
  explicit LBLinkbusConnectionPanel(LBConnectionPanelController& controller);
  ~LBLinkbusConnectionPanel() override;
  LBLinkbusConnectionPanel(const LBLinkbusConnectionPanel&) = delete;
  LBLinkbusConnectionPanel& operator=(const LBLinkbusConnectionPanel&) = delete;

  // Slides the panel in (unless the delegate says no) and posts the shown
  // notification.
  void show();
  // Slides it out, runs `finish` once it is gone (at once without a panel
  // view) and posts the hidden notification; while the controller stays
  // connected the edge recogniser goes on the app's window, else the
  // window is hidden.
  void hide() { hideWithFinishBlock({}); }
  void hideWithFinishBlock(std::function<void()> finish);

  bool visible() const { return visible_.get(); }
  // Shows (when connected and without a panel view) or hides.
  void setVisible(bool visible);
  // Observers hear every change of `visible`, before and after.
  plat::Observable<bool>& visibleObservable() { return visible_; }

  // The edge: 0 right, 1 left, 2 bottom (any other value counts as right).
  // A change is applied on a later turn of the run loop: a panel on the
  // screen slides out at the old edge and in at the new one.
  int32_t position() const { return position_; }
  void setPosition(int32_t position);

  LBLinkbusConnectionPanelDelegate* delegate() const { return delegate_; }
  void setDelegate(LBLinkbusConnectionPanelDelegate* delegate) { delegate_ = delegate; }

  // The panel view, made on first use (with its scroll view and the drag
  // recogniser on its handle); dropped after each hide.
  const std::shared_ptr<LBLinkbusConnectionPanelView>& view();
  // The panel view if there is one.
  const std::shared_ptr<LBLinkbusConnectionPanelView>& existingView() const { return view_; }
  const std::shared_ptr<LBLinkbusConnectionPanelWindow>& window() const { return window_; }
  const std::shared_ptr<LBLinkbusConnectionPanelView>& handleTabView() const { return handleTabView_; }
  const std::shared_ptr<plat::UIScrollView>& containerView() const { return containerView_; }
  // The edge recogniser on the app's window while the panel is stowed.
  const std::shared_ptr<LBDrag>& topGestureRecognizer() const { return topGestureRecognizer_; }

  // Builds and places the content and sizes the panel view
  // (LBLinkbusConnectionPanelLayout.cpp).
  void layout();
  bool peerIsInteractive(const LBPeer& peer) const;
  // The peer's ports of the kind of the one connected port of that peer;
  // empty when none or several of its ports are connected.
  std::vector<std::shared_ptr<LBPort>> applicablePortsOfPeer(const LBPeer& peer) const;
  // "uniqueID:name".
  static std::string peerKey(const LBPeer& peer);
  const std::map<std::string, std::shared_ptr<LBButton>>& peerButtons() const { return peerButtons_; }
  const std::map<std::string, Inset>& peerInsets() const { return peerInsets_; }
  size_t iconCacheCount() const { return iconCache_.count(); }
  size_t iconCacheBytes() const { return iconCache_.totalCost(); }
  static constexpr size_t kIconCacheEntries = 256;
  static constexpr size_t kIconCacheBytes = size_t{16} << 20;

  // Geometry (see above).
  plat::CGRect frameForWindow() const;
  plat::CGRect frameForViewWithSize(plat::CGSize size) const;
  // The frame moved outward across the edge by its own width or height.
  plat::CGRect offScreenFrame(const plat::CGRect& frame) const;
  static plat::CGRect offScreenFrame(const plat::CGRect& frame, int32_t edge);
  // Maps the screen's coordinates to the interface's for the orientation.
  static plat::CGAffineTransform screenTransformForOrientation(plat::InterfaceOrientation orientation);
  // Maps the screen's coordinates to the interface's as it stands now. A
  // device turns its interface within the screen; a desktop window turns by
  // taking the turned shape instead, its interface upright in the app's
  // window (then `upright`, and the panel's window is not turned either).
  plat::CGAffineTransform screenToInterface(bool* upright = nullptr) const;
  // The interface's area in its own coordinates (origin at 0, 0).
  plat::CGRect interfaceArea() const;
  // The first window of the application that is not the panel's.
  plat::UIWindow* topApplicationWindow() const;

  // The buttons' actions: open or close an app's controls, switch to the
  // app, press a trigger (nothing in state 2).
  void togglePeer(LBButton& button);
  void showPeer(LBButton& button);
  void activateTrigger(LBButton& button);

  // Gesture handlers (LBLinkbusConnectionPanelGestures.cpp): the drag of
  // the panel's handle, the edge drag on the app's window, the drag of the
  // tab, and the tab's time-out.
  void dragGesture(LBDrag& drag);
  void topDrag(LBDrag& drag);
  void tabDragGesture(LBDrag& drag);
  void handleTimeout();
  // Always: the edge recogniser never holds back the app's own gestures.
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(plat::UIGestureRecognizer&,
                                                                           plat::UIGestureRecognizer&) override {
    return true;
  }

  // Notification handlers and deferred steps.
  void connectionsChanged();
  void peerAttributesChanged();
  void orientationWillChange();
  void orientationChanged();
  void postOrientationChanged();
  void memoryWarning();
  void applyPositionDelayed(int32_t position);

  // State for tests and callers that watch.
  bool userHidden() const { return userHidden_; }
  bool animating() const { return animating_; }
  bool peekPending() const { return autohideTimeout_ != nullptr; }
  bool handleTabPending() const { return handleTimeout_ != nullptr; }

 private:
  // The edge as tested: anything but left and bottom counts as right.
  int32_t edge() const;
  void rotateAndFrameWindow();
  void removeTopRecognizer();
  void attachTopRecognizer();
  void invalidateAutohide();
  void invalidateHandleTimeout();
  void removeHandleTab();
  void post(const char* name);
  // Runs `work` later unless the panel is gone by then.
  std::function<void(bool)> whileAlive(std::function<void()> work);
  // Layout steps.
  plat::Image cachedPeerImage(LBPeer& peer, bool interactive);
  plat::Image cachedTriggerImage(const plat::Image& icon, const plat::Color& color, plat::CGSize size);
  plat::Image switchToAppImage();

  // Drawn images, by what they were drawn from: peer images by the peer's
  // key and interactivity, the switch-to-app image by its embedded picture,
  // trigger images by the icon's pixels and the engraving colour's exact
  // components. At most kIconCacheEntries of kIconCacheBytes pixel bytes in
  // all (the pictures they keep alive counted too), the least recently used
  // leaving first; a peer's images leave with its button.
  struct CachedIcon {
    plat::Image image;
    plat::Image source;  // keeps the icon's pixels, and so its key, alive
  };
  void cacheIcon(const std::string& key, const plat::Image& image, const plat::Image& source);

  LBConnectionPanelController* controller_;
  plat::CGRect initialDragFrame_, initialHandleDragFrame_;
  bool draggingOut_ = false;
  bool userHidden_ = false;
  std::shared_ptr<plat::Timer> handleTimeout_, autohideTimeout_;
  bool animating_ = false;
  bool orientationChanging_ = false;
  plat::Observable<bool> visible_{false};
  int32_t position_ = LBPanelEdgeRight;
  LBLinkbusConnectionPanelDelegate* delegate_ = nullptr;
  std::shared_ptr<LBLinkbusConnectionPanelWindow> window_;
  std::shared_ptr<LBLinkbusConnectionPanelView> view_;
  std::shared_ptr<LBLinkbusConnectionPanelView> handleTabView_;
  std::shared_ptr<plat::UIScrollView> containerView_;
  std::map<std::string, std::shared_ptr<LBButton>> peerButtons_;
  std::map<std::string, Inset> peerInsets_;
  std::shared_ptr<LBDrag> topGestureRecognizer_;
  plat::UIView* topGestureView_ = nullptr;  // where the edge recogniser sits
  std::weak_ptr<plat::UIView> topGestureViewAlive_;
  plat::Cache<const CachedIcon> iconCache_;
  std::vector<plat::NotificationCenter::Token> tokens_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
