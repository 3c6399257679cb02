#pragma once
// PZLikeControl: the ready-made like control an app puts in its views. The
// like button, in a plain container, and beside, above or below it an
// auxiliary view: the social sentence or the count box. Setting `objectID`
// binds it to that object's PZLikeActionController (it holds one content
// access of it); the control shows the controller's state, toggles the like
// when the button is tapped and follows the controller's notifications.
// One layout routine places the views and answers the size questions.
//
// While PZLikeActionController::isDisabled() is true a layout hides all four
// views; the first layout after it turned false shows the button and its
// container again.
//
// Events sent: value-changed after an update of the control's object was
// applied, touch-up-inside after each tap was handled. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/Color.h"
#include "ui/UIControl.h"

class PZLikeActionController;
class PZLikeBoxView;
class PZLikeButton;
class PZSocialSentenceView;
namespace plat {
struct Notification;
}

// Which auxiliary view shows; any other value shows none.
enum : uint64_t {
  PZLikeControlStyleSocialSentence = 0,  // the sentence, 8 points from the button
  PZLikeControlStyleCountBox = 1,        // the count box, its caret at the button
};

// Where the auxiliary view goes; other values are not supported (the layout
// leaves the button at the origin and reports no content size).
enum : uint64_t {
  PZLikeControlAuxiliaryPositionInline = 0,
  PZLikeControlAuxiliaryPositionTop = 1,
  PZLikeControlAuxiliaryPositionBottom = 2,
};

// Where the content goes across the control; other values leave it where
// the layout put it.
enum : uint64_t {
  PZLikeControlHorizontalAlignmentLeft = 0,
  PZLikeControlHorizontalAlignmentCenter = 1,
  PZLikeControlHorizontalAlignmentRight = 2,
};

// One layout pass: the extent of both frames (the larger right and bottom
// edges, from the origin of the bounds' space) and the frames; the
// auxiliary frame is zero when there is no auxiliary view.
struct PZLikeControlLayout {
  plat::CGSize contentSize;
  plat::CGRect likeButtonFrame;
  plat::CGRect auxiliaryViewFrame;
  friend bool operator==(const PZLikeControlLayout&, const PZLikeControlLayout&) = default;
};

// The size a subview wants within a constraining size.
using PZLikeControlSubviewSizingBlock = std::function<plat::CGSize(plat::UIView& view, plat::CGSize constrainingSize)>;

class PZLikeControl : public plat::UIControl {
 public:
  // Space between the button and the social sentence.
  static constexpr double kSocialSentencePadding = 8.0;
  // The button's press: scaled to this over kPressDuration, back over
  // kReleaseDuration.
  static constexpr double kPressedScale = 0.8;
  static constexpr double kPressDuration = 0.1;
  static constexpr double kReleaseDuration = 0.05;

  // A zero frame sizes the control to fit at once.
  explicit PZLikeControl(const plat::CGRect& frame = {});
  ~PZLikeControl() override;
  PZLikeControl(const PZLikeControl&) = delete;
  PZLikeControl& operator=(const PZLikeControl&) = delete;

  const std::optional<std::string>& objectID() const { return objectID_; }
  // Nothing for the current ID; otherwise takes that object's controller
  // and shows its state at once.
  void setObjectID(const std::optional<std::string>& objectID);

  uint64_t likeControlStyle() const { return style_; }
  void setLikeControlStyle(uint64_t style);
  uint64_t likeControlAuxiliaryPosition() const { return position_; }
  void setLikeControlAuxiliaryPosition(uint64_t position);
  uint64_t likeControlHorizontalAlignment() const { return alignment_; }
  void setLikeControlHorizontalAlignment(uint64_t alignment);

  // The sentence's text colour (the button's title is always white).
  plat::Color foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(const plat::Color& color);
  // The control's and the button container's.
  void setBackgroundColor(const plat::Color& color);

  // A new like made with the button pops; true unless set.
  bool isSoundEnabled() const { return soundEnabled_; }
  void setSoundEnabled(bool enabled) { soundEnabled_ = enabled; }
  // The width limit of intrinsicContentSize, 0 for none.
  double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
  void setPreferredMaxLayoutWidth(double width) { preferredMaxLayoutWidth_ = width; }

  // The content size laid out within preferredMaxLayoutWidth, each view at
  // its intrinsic size.
  plat::CGSize intrinsicContentSize() const override;
  // The content size laid out within `size`, whose length along the
  // button and auxiliary view grows to the current bounds'.
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;

  // The layout routine itself, for the bounds and sizing given.
  PZLikeControlLayout layoutWithBounds(const plat::CGRect& bounds, const PZLikeControlSubviewSizingBlock& sizing) const;
  // The two sizings: each view's sizeThatFits, and its intrinsic size.
  static plat::CGSize fittingSize(plat::UIView& view, plat::CGSize constrainingSize);
  static plat::CGSize intrinsicSize(plat::UIView& view, plat::CGSize constrainingSize);
  // The count box for the count-box style while the count is not 0, the
  // sentence for the sentence style while its text is not empty, else none.
  plat::UIView* auxiliaryView() const;
  double auxiliaryViewPadding() const;

  const std::shared_ptr<PZLikeActionController>& likeActionController() const { return likeActionController_; }
  const std::shared_ptr<PZLikeBoxView>& likeBoxView() const { return likeBoxView_; }
  const std::shared_ptr<PZLikeButton>& likeButton() const { return likeButton_; }
  const std::shared_ptr<plat::UIView>& likeButtonContainer() const { return likeButtonContainer_; }
  const std::shared_ptr<PZSocialSentenceView>& socialSentenceView() const { return socialSentenceView_; }

 private:
  void resetLikeActionController();
  void updateLikeBoxCaretPosition();
  void choiceChanged();
  void handleUpdate(const plat::Notification& notification);
  void handleLikeButtonTouchDown();
  void handleLikeButtonTouchUp();
  void handleLikeButtonTap();

  std::shared_ptr<PZLikeActionController> likeActionController_;
  std::shared_ptr<PZLikeBoxView> likeBoxView_;
  std::shared_ptr<PZLikeButton> likeButton_;
  std::shared_ptr<plat::UIView> likeButtonContainer_;
  std::shared_ptr<PZSocialSentenceView> socialSentenceView_;
  bool soundEnabled_ = true;
  plat::Color foregroundColor_ = plat::Color::black();
  uint64_t position_ = PZLikeControlAuxiliaryPositionInline;
  uint64_t alignment_ = PZLikeControlHorizontalAlignmentLeft;
  uint64_t style_ = PZLikeControlStyleSocialSentence;
  std::optional<std::string> objectID_;
  double preferredMaxLayoutWidth_ = 0;
};
