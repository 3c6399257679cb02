#pragma once
// A heads-up progress box over a view or a window.
//
// A translucent rounded box, centred over the area it covers, holds an
// indicator (a spinner, a pie, a bar, a ring, a view of the caller's, or
// none) above a one-line label and a details label. It may dim the area
// behind it, come and go with a fade or a zoom, wait a grace time before it
// shows, stay a minimum time once shown, and run a task on another thread
// or queue while shown, hiding itself when the task ends. Its delegate and
// its completion block hear when it has gone.
//
// Make it shared (std::make_shared or the class functions): its animations
// and timers call back through a weak reference. Views, timers and
// animations are the main thread's; the indicator, the mode and the label
// texts and fonts may be changed from a task's thread, which hands the view
// work to the main thread without waiting. Timers still waiting when the
// HUD goes are cancelled with it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Text.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"
#include "ui/UIViewController.h"

namespace plat {
class DispatchQueue;
class Timer;
}  // namespace plat
class HDProgressHUD;

class HDProgressHUDDelegate {
 public:
  virtual ~HDProgressHUDDelegate() = default;
  virtual void hudWasHidden(HDProgressHUD&) {}
};

class HDProgressHUD : public plat::UIView {
 public:
  // What the indicator place shows.
  enum Mode : int {
    kModeIndeterminate = 0,  // a large white spinner
    kModeDeterminate = 1,    // a pie
    kModeBar = 2,            // a bar
    kModeAnnular = 3,        // a ring
    kModeCustomView = 4,     // customView
    kModeText = 5,           // nothing
  };
  // 0 fades; 1 comes in shrinking from 1.5 times and leaves shrinking to
  // 0.5; 2 comes in growing from 0.5 and leaves growing to 1.5.
  enum AnimationType : int { kAnimationFade = 0, kAnimationZoomOut = 1, kAnimationZoomIn = 2 };

  explicit HDProgressHUD(const plat::CGRect& frame);
  ~HDProgressHUD() override;
  // A HUD covering the view's bounds; not added to it.
  static std::shared_ptr<HDProgressHUD> createWithView(const plat::UIView& view);

  // Class functions over the HUDs of one kind (Kind and its subclasses).
  // Adds a new HUD as the view's last subview and shows it.
  template <class Kind = HDProgressHUD>
  static std::shared_ptr<Kind> showHUDAddedTo(plat::UIView& view, bool animated);
  // The last HUD of the kind among the view's subviews, or null.
  template <class Kind = HDProgressHUD>
  static std::shared_ptr<Kind> HUDForView(const plat::UIView& view);
  // Every HUD of the kind among the view's subviews, in their order.
  template <class Kind = HDProgressHUD>
  static std::vector<std::shared_ptr<Kind>> allHUDsForView(const plat::UIView& view);
  // Hides the last HUD of the kind and removes it once hidden; whether there was one.
  template <class Kind = HDProgressHUD>
  static bool hideHUDForView(const plat::UIView& view, bool animated);
  // The same for every HUD of the kind; how many there were.
  template <class Kind = HDProgressHUD>
  static unsigned hideAllHUDsForView(const plat::UIView& view, bool animated);

  // Showing and hiding (main thread).
  void show(bool animated);
  void hide(bool animated);
  void hideAfterDelay(bool animated, double delay);
  // Runs `task` on a thread of its own while shown, then hides.
  void showWhileExecuting(std::function<void()> task, bool animated);
  // Runs `block` on `queue` (the global queue without one) while shown,
  // then hides; `completion` becomes the completion block.
  void showAnimated(bool animated, std::function<void()> block, plat::DispatchQueue& queue,
                    std::function<void()> completion = {});
  void showAnimated(bool animated, std::function<void()> block, std::function<void()> completion = {});

  // Observed properties: a change lays the HUD out and redraws it, on the
  // main thread; any thread may set them.
  int mode() const;
  void setMode(int mode);
  std::shared_ptr<plat::UIView> customView() const;
  void setCustomView(std::shared_ptr<plat::UIView> view);
  std::string labelText() const;
  void setLabelText(std::string text);
  std::string detailsLabelText() const;
  void setDetailsLabelText(std::string text);
  plat::Font labelFont() const;
  void setLabelFont(const plat::Font& font);
  plat::Font detailsLabelFont() const;
  void setDetailsLabelFont(const plat::Font& font);
  // Handed to a pie, ring or bar; nothing else.
  float progress() const;
  void setProgress(float progress);

  // Plain properties (main thread).
  int animationType() const { return animationType_; }
  void setAnimationType(int type) { animationType_ = type; }
  HDProgressHUDDelegate* delegate() const { return delegate_; }
  void setDelegate(HDProgressHUDDelegate* delegate) { delegate_ = delegate; }  // not owned
  float opacity() const { return opacity_; }
  void setOpacity(float o) { opacity_ = o; }
  // The box's fill; when set, opacity is not used.
  const std::optional<plat::Color>& color() const { return color_; }
  void setColor(std::optional<plat::Color> c) { color_ = c; }
  float xOffset() const { return xOffset_; }
  void setXOffset(float x) { xOffset_ = x; }
  float yOffset() const { return yOffset_; }
  void setYOffset(float y) { yOffset_ = y; }
  float margin() const { return margin_; }
  void setMargin(float m) { margin_ = m; }
  bool dimBackground() const { return dimBackground_; }
  void setDimBackground(bool on) { dimBackground_ = on; }
  float graceTime() const { return graceTime_; }
  void setGraceTime(float seconds) { graceTime_ = seconds; }
  float minShowTime() const { return minShowTime_; }
  void setMinShowTime(float seconds) { minShowTime_ = seconds; }
  bool taskInProgress() const { return taskInProgress_; }
  void setTaskInProgress(bool on) { taskInProgress_ = on; }
  bool removeFromSuperViewOnHide() const { return removeFromSuperViewOnHide_; }
  void setRemoveFromSuperViewOnHide(bool on) { removeFromSuperViewOnHide_ = on; }
  plat::CGSize minSize() const { return minSize_; }
  void setMinSize(plat::CGSize s) { minSize_ = s; }
  bool isSquare() const { return square_; }
  void setSquare(bool on) { square_ = on; }
  // Runs once when hiding completes, then is cleared.
  void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

  // State.
  plat::UIView* indicator() const { return indicator_.get(); }
  plat::UILabel& label() { return *label_; }
  plat::UILabel& detailsLabel() { return *detailsLabel_; }
  // The box as last laid out, margins included.
  plat::CGSize size() const { return size_; }
  // Host seconds of the last appearance; none while hidden.
  std::optional<double> showStarted() const { return showStarted_; }
  plat::CGAffineTransform rotationTransform() const { return rotationTransform_; }

  void layoutSubviews() override;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  void didMoveToSuperview() override;
  // Turns the HUD with the interface when it sits in a window.
  void setTransformForCurrentOrientation(bool animated);

 protected:
  // The orientation the interface stands in relative to the window. Windows
  // here take the turned shape themselves, so the interface always stands
  // upright in them.
  virtual plat::InterfaceOrientation statusBarOrientation() const { return plat::InterfaceOrientation::Portrait; }

 private:
  void setupLabels();
  void updateIndicators();
  void updateUIForKeypath(const std::string& key);
  // A change of an observed property: handled at once on the main thread,
  // handed to it from any other.
  void changed(const char* key);
  void showUsingAnimation(bool animated);
  void hideUsingAnimation(bool animated);
  void done();
  void cleanUp();
  void deviceOrientationDidChange();
  void cancelTimers();

  mutable std::mutex mutex_;  // guards the observed properties
  int mode_ = kModeIndeterminate;
  std::shared_ptr<plat::UIView> customView_;
  std::string labelText_, detailsLabelText_;
  plat::Font labelFont_ = plat::Font::boldSystemFont(16), detailsLabelFont_ = plat::Font::boldSystemFont(12);
  float progress_ = 0;

  int animationType_ = kAnimationFade;
  HDProgressHUDDelegate* delegate_ = nullptr;
  float opacity_ = 0.8f, xOffset_ = 0, yOffset_ = 0, margin_ = 20, graceTime_ = 0, minShowTime_ = 0;
  std::optional<plat::Color> color_;
  bool dimBackground_ = false, taskInProgress_ = false, removeFromSuperViewOnHide_ = false, square_ = false;
  plat::CGSize minSize_;
  std::function<void()> completionBlock_;

  std::shared_ptr<plat::UIView> indicator_;
  std::shared_ptr<plat::UILabel> label_, detailsLabel_;
  plat::CGSize size_;
  std::optional<double> showStarted_;
  bool useAnimation_ = false;
  plat::CGAffineTransform rotationTransform_;
  std::shared_ptr<plat::Timer> graceTimer_, minShowTimer_, delayedHide_;
};

template <class Kind>
std::shared_ptr<Kind> HDProgressHUD::showHUDAddedTo(plat::UIView& view, bool animated) {
  auto hud = std::make_shared<Kind>(view.bounds());
  view.addSubview(hud);
  hud->show(animated);
  return hud;
}

template <class Kind>
std::shared_ptr<Kind> HDProgressHUD::HUDForView(const plat::UIView& view) {
  const auto& subs = view.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto hud = std::dynamic_pointer_cast<Kind>(*it)) return hud;
  }
  return nullptr;
}

template <class Kind>
std::vector<std::shared_ptr<Kind>> HDProgressHUD::allHUDsForView(const plat::UIView& view) {
  std::vector<std::shared_ptr<Kind>> huds;
  for (const auto& sub : view.subviews()) {
    if (auto hud = std::dynamic_pointer_cast<Kind>(sub)) huds.push_back(hud);
  }
  return huds;
}

template <class Kind>
bool HDProgressHUD::hideHUDForView(const plat::UIView& view, bool animated) {
  std::shared_ptr<Kind> hud = HUDForView<Kind>(view);
  if (!hud) return false;
  hud->setRemoveFromSuperViewOnHide(true);
  hud->hide(animated);
  return true;
}

template <class Kind>
unsigned HDProgressHUD::hideAllHUDsForView(const plat::UIView& view, bool animated) {
  std::vector<std::shared_ptr<Kind>> huds = allHUDsForView<Kind>(view);
  for (const auto& hud : huds) {
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(animated);
  }
  return static_cast<unsigned>(huds.size());
}
