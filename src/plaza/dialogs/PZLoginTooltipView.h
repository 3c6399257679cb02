#pragma once
// PZLoginTooltipView: the login button's tooltip. Unless forced, presenting
// it asks the client's app settings first (fetched once an hour, so the
// answer may come before the call returns): their login tooltip text
// becomes the message, and it shows when they enable it and platform
// compatibility is off — or as the delegate decides when it is asked.
//
// Main thread only.

#include <memory>

#include "plaza/dialogs/PZTooltipView.h"

class PZLoginTooltipView;

// Every method optional; `answersShouldAppear` says whether the first is.
class PZLoginTooltipViewDelegate {
 public:
  virtual ~PZLoginTooltipViewDelegate() = default;
  virtual bool answersShouldAppear() const { return false; }
  // What the app settings decided; the answer decides.
  virtual bool loginTooltipViewShouldAppear(PZLoginTooltipView&, bool appIsEligible) { return appIsEligible; }
  virtual void loginTooltipViewWillAppear(PZLoginTooltipView&) {}
  virtual void loginTooltipViewWillNotAppear(PZLoginTooltipView&) {}
};

class PZLoginTooltipView : public PZTooltipView {
 public:
  static constexpr const char* kMessageKey = "PZLV:LogInButtonTooltipMessage";
  static constexpr const char* kDefaultMessage =
      "New! You're in control - choose what info you want to share with apps.";

  PZLoginTooltipView();
  static std::shared_ptr<PZLoginTooltipView> create();

  bool forceDisplay() const { return forceDisplay_; }
  void setForceDisplay(bool force) { forceDisplay_ = force; }
  void setDelegate(std::weak_ptr<PZLoginTooltipViewDelegate> delegate) { delegate_ = std::move(delegate); }

  void presentInView(plat::UIView& view, plat::CGPoint arrowPosition, uint64_t direction) override;

 private:
  bool forceDisplay_ = false;
  std::weak_ptr<PZLoginTooltipViewDelegate> delegate_;
};
