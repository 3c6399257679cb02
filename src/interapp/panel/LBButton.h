#pragma once
// The connection panel's buttons: each stands for an object (its context:
// an app or one of its triggers) and calls one action of its target with
// itself when pressed (touch up inside). The image is drawn at its own
// size in the middle of the button, on whole points. Main thread.

#include <functional>
#include <memory>

#include "ui/UIButton.h"

class LBButton : public plat::UIButton {
 public:
  using Selector = std::function<void(LBButton& sender)>;

  explicit LBButton(const plat::CGRect& frame = {});
  ~LBButton() override;

  // Stores the three and has a press call the selector.
  void setTarget(const void* target, Selector selector, std::shared_ptr<void> context);
  const void* target() const { return target_; }
  const std::shared_ptr<void>& context() const { return context_; }
  template <class T>
  T* contextAs() const {
    return static_cast<T*>(context_.get());
  }
  // Calls the selector with the button.
  void triggerAction();

  // Where the image of the current state (the normal one when that state
  // has none) is drawn: its size, centred in the content rectangle's size
  // and rounded, measured from the button's own origin.
  plat::CGRect imageRectForContentRect(const plat::CGRect& contentRect) const;

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  const void* target_ = nullptr;
  Selector selector_;
  std::shared_ptr<void> context_;
  bool registered_ = false;
};
