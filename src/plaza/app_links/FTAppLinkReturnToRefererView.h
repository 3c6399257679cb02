#pragma once
// The strip that leads back to the app that opened this one: "Touch to
// return to %1$@" with the sender's name, and a close cross, in the text
// colour on a blue ground. It measures zero height without a referer that
// has a target, and once closed. A tap on the text or the cross goes to the
// delegate; the strip itself opens nothing. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plaza/app_links/FTAppLink.h"
#include "graphics/Color.h"
#include "graphics/Image.h"
#include "ui/UIView.h"

namespace plat {
class UIButton;
class UILabel;
class UITapGestureRecognizer;
}  // namespace plat

class FTAppLinkReturnToRefererView;

class FTAppLinkReturnToRefererViewDelegate {
 public:
  virtual ~FTAppLinkReturnToRefererViewDelegate() = default;
  virtual void returnToRefererViewDidTapInsideCloseButton(FTAppLinkReturnToRefererView& view) = 0;
  virtual void returnToRefererViewDidTapInsideLink(FTAppLinkReturnToRefererView& view,
                                                   const std::optional<FTAppLink>& link) = 0;
};

// Whether the strip's height takes in the status bar's.
enum class FTIncludeStatusBarInSize : int32_t { Never = 0, FromSystemVersion7 = 1, Always = 2 };

class FTAppLinkReturnToRefererView : public plat::UIView {
 public:
  static constexpr double kMargin = 8.5;
  static constexpr double kCloseButtonSize = 12;
  static constexpr plat::Color kBackgroundColor{0, 122 / 255.0, 1, 1};
  static constexpr const char* kLabelKey = "Touch to return to %1$@";

  // Sized to fit its frame's width.
  explicit FTAppLinkReturnToRefererView(const plat::CGRect& frame = {});
  ~FTAppLinkReturnToRefererView() override;

  bool closed() const { return closed_; }
  void setClosed(bool closed) { closed_ = closed; }
  FTIncludeStatusBarInSize includeStatusBarInSize() const { return includeStatusBarInSize_; }
  void setIncludeStatusBarInSize(FTIncludeStatusBarInSize include);
  // Not owned.
  std::shared_ptr<FTAppLinkReturnToRefererViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<FTAppLinkReturnToRefererViewDelegate> delegate) { delegate_ = std::move(delegate); }
  // The colour of the text and of the cross; white unless set.
  const plat::Color& textColor() const { return textColor_; }
  void setTextColor(const plat::Color& color);
  const std::optional<FTAppLink>& refererAppLink() const { return refererAppLink_; }
  void setRefererAppLink(std::optional<FTAppLink> link);

  plat::UILabel& labelView() const { return *labelView_; }
  plat::UIButton& closeButton() const { return *closeButton_; }
  plat::UITapGestureRecognizer& insideTapGestureRecognizer() const { return *insideTapGestureRecognizer_; }
  // Kept for the host; the strip never reads it.
  const std::shared_ptr<plat::UIView>& viewToMoveWithNavController() const { return viewToMoveWithNavController_; }
  void setViewToMoveWithNavController(std::shared_ptr<plat::UIView> view) {
    viewToMoveWithNavController_ = std::move(view);
  }

  // The offered width; the text's height for it plus two margins plus the
  // status bar's height, or 0 when closed or without a referer target.
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;
  // The status bar's thickness when the size takes it in and it shows, else 0.
  double statusBarHeight() const;
  bool hasRefererData() const;
  // The label's text for the sender's name; none without a name.
  static std::optional<std::string> localizedLabelForReferer(const std::optional<std::string>& refererName);
  // The cross, 12 points square at the screen's scale.
  static plat::Image drawCloseButtonImageWithColor(const plat::Color& color);
  void updateLabelText();
  void updateColors();

  // The actions of the cross and of a tap on the text.
  void closeButtonTapped();
  void onTapInside();

 private:
  bool closed_ = false;
  FTIncludeStatusBarInSize includeStatusBarInSize_ = FTIncludeStatusBarInSize::FromSystemVersion7;
  std::weak_ptr<FTAppLinkReturnToRefererViewDelegate> delegate_;
  plat::Color textColor_ = plat::Color::white(1);
  std::optional<FTAppLink> refererAppLink_;
  std::shared_ptr<plat::UILabel> labelView_;
  std::shared_ptr<plat::UIButton> closeButton_;
  std::shared_ptr<plat::UITapGestureRecognizer> insideTapGestureRecognizer_;
  std::shared_ptr<plat::UIView> viewToMoveWithNavController_;
};
