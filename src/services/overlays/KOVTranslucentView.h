#pragma once
// A view with a translucent bar's look: a toolbar laid behind everything
// else in it, inside a hidden container that callers never see among its
// subviews, so that the view's background colour tints that glass instead
// of covering it.
//
// The glass is the toolbar's translucent fill; nothing behind it is
// frosted. The container stays subview 0: `subviews` leaves it out, and
// indices given to `insertSubview` and `exchangeSubviewAtIndex` count from
// the first subview of the caller's own, as does `sendSubviewToBack`. These
// and `setBackgroundColor` stand in for the UIView ones when called on this
// class (through a plain UIView they reach the whole list and the view's
// own colour). The glass container grows with the view and never shrinks.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/UIView.h"

namespace plat {
class UIToolbar;
}

class KOVTranslucentView final : public plat::UIView {
 public:
  explicit KOVTranslucentView(const plat::CGRect& frame = {});
  ~KOVTranslucentView() override;

  // The glass shows (true), or the plain background colour does.
  bool translucent() const { return translucent_; }
  void setTranslucent(bool on);
  // The glass's opacity, kept within 0 .. 1.
  double translucentAlpha() const { return translucentAlpha_; }
  void setTranslucentAlpha(double alpha);
  // The glass's bar style (plat::UIToolbar::BarStyle).
  int64_t translucentStyle() const;
  void setTranslucentStyle(int64_t style);
  // The glass's tint; a clear one (or none) gives the default tint.
  const std::optional<plat::Color>& translucentTintColor() const { return tint_; }
  void setTranslucentTintColor(std::optional<plat::Color> tint);
  plat::UIToolbar& toolBarBG() const { return *toolBarBG_; }
  // The background colour last given, shown above the glass or instead of it.
  plat::Color ilColorBG() const { return ilColorBG_; }
  // The tint a clear tint colour falls back to: none, the toolbar's own.
  const std::optional<plat::Color>& ilDefaultColorBG() const { return ilDefaultColorBG_; }

  void setBackgroundColor(const plat::Color& color);
  // The caller's subviews, without the hidden container.
  std::vector<std::shared_ptr<plat::UIView>> subviews() const;
  void insertSubview(const std::shared_ptr<plat::UIView>& view, size_t index);
  void exchangeSubviewAtIndex(size_t a, size_t b);
  // Puts a subview of the caller's just above the hidden container.
  void sendSubviewToBack(const plat::UIView* view);

  // Whether all of a colour's components are 0; no colour counts as clear.
  static bool isItClearColor(const std::optional<plat::Color>& color);

 protected:
  void boundsSizeDidChange(plat::CGSize old) override;

 private:
  void createUI();

  bool translucent_ = true, initComplete_ = false;
  double translucentAlpha_ = 1.0;
  std::optional<plat::Color> tint_, ilDefaultColorBG_;
  plat::Color ilColorBG_;
  std::shared_ptr<plat::UIView> nonexistentSubview_, toolbarContainerClipView_, overlayBackgroundView_;
  std::shared_ptr<plat::UIToolbar> toolBarBG_;
};
