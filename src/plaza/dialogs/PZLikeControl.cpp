/*
 * Joins the like button and one auxiliary view, the count box or the social sentence, into a
 * control bound to an object ID. Setting the ID looks up that object's action controller and
 * copies its state into the subviews; later updates arrive as notifications and are matched by ID.
 * A tap only asks the controller to toggle, so the button's selection changes through those
 * updates. layoutWithBounds computes frames without moving a view, and both the layout and the
 * size questions go through it. The content access that comes with a lookup has to be ended once.
 */
#include "plaza/dialogs/PZLikeControl.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>

#include "foundation/NotificationCenter.h"
#include "plaza/dialogs/PZLikeActionController.h"
#include "plaza/dialogs/PZLikeBoxView.h"
#include "plaza/dialogs/PZLikeButton.h"
#include "plaza/dialogs/PZSocialSentenceView.h"

namespace {

// floor(v) taken in single precision, as the layout has always rounded;
// values past the float range (an unbounded width) stay in double, where
// the conversion would not be defined.
double floorSingle(double v) {
  if (std::fabs(v) <= std::numeric_limits<float>::max()) return std::floor(static_cast<float>(v));
  return std::floor(v);
}

// Takes the far edges, not the width of the union, so an offset of the frames counts as content. A
// zero auxiliary frame adds nothing to a button at the origin.
plat::CGSize contentExtent(const plat::CGRect& a, const plat::CGRect& b) {
  return {std::max(a.maxX(), b.maxX()), std::max(a.maxY(), b.maxY())};
}

// Moves the frame only horizontally. Centring 65 points in 200 gives floor(67.5) = 67, and an
// unknown alignment leaves the frame alone.
void alignFrame(plat::CGRect& frame, uint64_t alignment, const plat::CGRect& bounds) {
  switch (alignment) {
    case PZLikeControlHorizontalAlignmentLeft: frame.origin.x = bounds.minX(); break;
    case PZLikeControlHorizontalAlignmentCenter:
      frame.origin.x = bounds.minX() + floorSingle((bounds.width() - frame.width()) * 0.5);
      break;
    case PZLikeControlHorizontalAlignmentRight: frame.origin.x = bounds.minX() + bounds.width() - frame.width(); break;
    default: break;
  }
}

// The controller that posted an update: it travels in the notification's
// objects.
const PZLikeActionController* postingController(const plat::Notification& notification) {
  // The pointer form of any_cast gives null for another type instead of throwing. The type has to
  // match exactly, so the poster must store this very shared_ptr type.
  const auto* controller = std::any_cast<std::shared_ptr<PZLikeActionController>>(&notification.objects);
  return controller ? controller->get() : nullptr;
}

}  // namespace

PZLikeControl::PZLikeControl(const plat::CGRect& frame)
    : UIControl(frame),
      likeBoxView_(std::make_shared<PZLikeBoxView>()),
      likeButton_(std::make_shared<PZLikeButton>()),
      likeButtonContainer_(std::make_shared<plat::UIView>()),
      socialSentenceView_(std::make_shared<PZSocialSentenceView>()) {
  socialSentenceView_->setTextColor(foregroundColor_);
  likeButtonContainer_->setBackgroundColor(backgroundColor());
  addSubview(likeButtonContainer_);
  likeButtonContainer_->addSubview(likeButton_);
  // The button and the notification center keep closures over the raw this pointer, registered
  // under this as the key so that the destructor can remove them.
  likeButton_->addTarget(this, [this](plat::UIControl&) { handleLikeButtonTap(); }, plat::kControlEventTouchUpInside);
  likeButton_->addTarget(this, [this](plat::UIControl&) { handleLikeButtonTouchDown(); },
                         plat::kControlEventTouchDown);
  likeButton_->addTarget(this, [this](plat::UIControl&) { handleLikeButtonTouchUp(); },
                         plat::kControlEventTouchUpOutside | plat::kControlEventTouchCancel);
  addSubview(socialSentenceView_);
  addSubview(likeBoxView_);

  auto& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      this, [this](const plat::Notification&) { resetLikeActionController(); },
      PZLikeActionControllerDidResetNotification);
  // A layout is enough here, since layoutSubviews checks the disabled state itself and hides the
  // views.
  center.addObserver(this, [this](const plat::Notification&) { setNeedsLayout(); },
                     PZLikeActionControllerDidDisableNotification);
  center.addObserver(this, [this](const plat::Notification& n) { handleUpdate(n); },
                     PZLikeActionControllerDidUpdateNotification);
  // Comes last because sizing asks the subviews set up above.
  if (frame == plat::CGRect{}) sizeToFit();
}

// The button can outlive the control, for example while its icon animation holds it, so its
// targets have to go along with the observers. Ending the content access balances the lookup in
// resetLikeActionController.
PZLikeControl::~PZLikeControl() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  likeButton_->removeTarget(this, plat::kControlEventTouchUpInside | plat::kControlEventTouchDown |
                                      plat::kControlEventTouchUpOutside | plat::kControlEventTouchCancel);
  if (likeActionController_) likeActionController_->endContentAccess();
}

// ---- properties

void PZLikeControl::setObjectID(const std::optional<std::string>& objectID) {
  // Only a set ID is compared, so passing no ID twice runs the whole reset again.
  if (objectID_ && objectID == objectID_) return;
  objectID_ = objectID;
  // Needs objectID_ already replaced, as the lookup reads it. The lines below copy the new
  // controller's state without animation, and without a controller they clear the subviews. No
  // value-changed event is sent here.
  resetLikeActionController();
  const auto& controller = likeActionController_;
  likeButton_->setSelected(controller && controller->objectIsLiked(), false);
  socialSentenceView_->setText(controller ? controller->socialSentence() : std::nullopt, false);
  likeBoxView_->setLikeCount(controller ? controller->likeCount() : 0, false);
  setNeedsLayout();
}

// Ends the old access before taking the new one, so the control holds at most one. It swaps the
// controller only and leaves the subviews' contents to its caller.
void PZLikeControl::resetLikeActionController() {
  if (likeActionController_) likeActionController_->endContentAccess();
  // The lookup's content access becomes the control's.
  likeActionController_ = PZLikeActionController::likeActionControllerForObjectID(objectID_);
}

void PZLikeControl::setLikeControlStyle(uint64_t style) {
  if (style == style_) return;
  style_ = style;
  choiceChanged();
}

void PZLikeControl::setLikeControlAuxiliaryPosition(uint64_t position) {
  if (position == position_) return;
  position_ = position;
  choiceChanged();
}

void PZLikeControl::setLikeControlHorizontalAlignment(uint64_t alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  choiceChanged();
}

// No constraint layout and no cached intrinsic size here: a new layout is
// all a choice needs.
void PZLikeControl::choiceChanged() {
  updateLikeBoxCaretPosition();
  setNeedsLayout();
}

void PZLikeControl::updateLikeBoxCaretPosition() {
  // With the other style the caret may go stale, but switching to the count box comes through here
  // again. A new box has its caret on top; choosing the count-box style with the default inline,
  // left-aligned placement moves it to the left edge.
  if (style_ != PZLikeControlStyleCountBox) return;
  switch (position_) {
    // The caret sits on the edge facing the button, so a box below the button has it on top.
    case PZLikeControlAuxiliaryPositionBottom: likeBoxView_->setCaretPosition(PZLikeBoxCaretPositionTop); break;
    case PZLikeControlAuxiliaryPositionTop: likeBoxView_->setCaretPosition(PZLikeBoxCaretPositionBottom); break;
    case PZLikeControlAuxiliaryPositionInline:
      switch (alignment_) {
        // Right alignment puts the box left of the button, so its right edge faces the button.
        case PZLikeControlHorizontalAlignmentRight: likeBoxView_->setCaretPosition(PZLikeBoxCaretPositionRight); break;
        case PZLikeControlHorizontalAlignmentLeft:
        case PZLikeControlHorizontalAlignmentCenter:
          likeBoxView_->setCaretPosition(PZLikeBoxCaretPositionLeft);
          break;
        default: break;
      }
      break;
    default: break;
  }
}

void PZLikeControl::setForegroundColor(const plat::Color& color) {
  if (color == foregroundColor_) return;
  foregroundColor_ = color;
  // The button's title is drawn white in every state.
  socialSentenceView_->setTextColor(color);
}

void PZLikeControl::setBackgroundColor(const plat::Color& color) {
  UIControl::setBackgroundColor(color);
  likeButtonContainer_->setBackgroundColor(color);
}

// ---- layout

plat::UIView* PZLikeControl::auxiliaryView() const {
  switch (style_) {
    case PZLikeControlStyleCountBox:
      // Reads the count from the controller, not from the box, so without a controller the box
      // stays away.
      return likeActionController_ && likeActionController_->likeCount() != 0 ? likeBoxView_.get() : nullptr;
    case PZLikeControlStyleSocialSentence:
      // Reads the view's own text, so the text has to be set before the layout that should show
      // it. No text counts as empty.
      return socialSentenceView_->text().value_or("").empty() ? nullptr : socialSentenceView_.get();
    default: return nullptr;
  }
}

double PZLikeControl::auxiliaryViewPadding() const {
  // The count box gets no padding, as its border insets already keep 6 points for the caret.
  return style_ == PZLikeControlStyleSocialSentence ? kSocialSentencePadding : 0.0;
}

plat::CGSize PZLikeControl::fittingSize(plat::UIView& view, plat::CGSize constrainingSize) {
  return view.sizeThatFits(constrainingSize);
}

plat::CGSize PZLikeControl::intrinsicSize(plat::UIView& view, plat::CGSize) {
  // None of the three takes a preferred layout width.
  return view.intrinsicContentSize();
}

PZLikeControlLayout PZLikeControl::layoutWithBounds(const plat::CGRect& bounds,
                                                    const PZLikeControlSubviewSizingBlock& sizing) const {
  const double x = bounds.minX(), y = bounds.minY(), w = bounds.width(), h = bounds.height();
  plat::UIView* auxiliary = auxiliaryView();
  const double p = auxiliaryViewPadding();
  // The button is measured first with all the room, and the auxiliary view then gets what is left.
  const plat::CGSize button = sizing(*likeButton_, {w, h});
  const double bw = button.width, bh = button.height;
  PZLikeControlLayout layout{{0, 0}, {x, y, bw, bh}, {}};
  plat::CGRect& buttonFrame = layout.likeButtonFrame;
  plat::CGRect& auxiliaryFrame = layout.auxiliaryViewFrame;

  switch (position_) {
    case PZLikeControlAuxiliaryPositionInline: {
      double aw = 0;
      if (auxiliary) {
        const plat::CGSize size = sizing(*auxiliary, {w - p - bw, h});
        aw = size.width;
        // The auxiliary view is at least as high as the button. In bounds 200 wide from the
        // origin, a 65 x 28 button and a 100 x 16 sentence give an auxiliary frame at 73, 28 high,
        // and a content size of 173 x 28.
        const double height = std::max(size.height, bh);
        auxiliaryFrame = {x + bw + p, y, aw, height};
        layout.contentSize = {x + bw + p + aw, y + height};
      } else {
        layout.contentSize = {x + bw, y + bh};
      }
      // Only the frames move from here on; the content size stays as computed. In the same
      // example, right alignment puts the button at 135 and the sentence at 27, while centring
      // puts them at floor(13.5) = 13 and 86.
      switch (alignment_) {
        case PZLikeControlHorizontalAlignmentRight:
          buttonFrame.origin.x = x + w - bw;
          // The auxiliary view goes left of the button.
          if (auxiliary) auxiliaryFrame.origin.x = buttonFrame.minX() - p - aw;
          break;
        case PZLikeControlHorizontalAlignmentCenter:
          buttonFrame.origin.x = floorSingle((w - layout.contentSize.width) * 0.5);
          if (auxiliary) auxiliaryFrame.origin.x = buttonFrame.minX() + bw + p;
          break;
        default: break;
      }
      break;
    }
    case PZLikeControlAuxiliaryPositionTop:
    case PZLikeControlAuxiliaryPositionBottom: {
      const bool top = position_ == PZLikeControlAuxiliaryPositionTop;
      if (auxiliary) {
        const plat::CGSize size = sizing(*auxiliary, {w, h - p - bh});
        // At least as wide as the button, so both line up when the text is short.
        auxiliaryFrame = {x, top ? y : y + bh + p, std::max(size.width, bw), size.height};
      }
      if (top) {
        // Under the auxiliary view; at the very top without one, whatever
        // the bounds' origin.
        const double above = auxiliaryFrame.maxY();
        // With a 16-point sentence on top the button starts at 8 + 16 = 24, and a 28-point button
        // ends at 52.
        buttonFrame.origin.y = above == 0 ? 0 : p + above;
      }
      // Taken before the alignment, which would otherwise push the right edge out to the bounds
      // and report their width as the content's.
      layout.contentSize = contentExtent(buttonFrame, auxiliaryFrame);
      alignFrame(buttonFrame, alignment_, bounds);
      if (auxiliary) alignFrame(auxiliaryFrame, alignment_, bounds);
      break;
    }
    default: break;
  }
  return layout;
}

plat::CGSize PZLikeControl::intrinsicContentSize() const {
  constexpr double kUnbounded = std::numeric_limits<double>::max();
  const double width = preferredMaxLayoutWidth_ != 0 ? preferredMaxLayoutWidth_ : kUnbounded;
  // An unbounded width also goes through the alignment steps, which is why floorSingle has to cope
  // with values past the float range. The content size is not affected by them.
  return layoutWithBounds({0, 0, width, kUnbounded}, intrinsicSize).contentSize;
}

plat::CGSize PZLikeControl::sizeThatFits(plat::CGSize size) const {
  // Stacked views get at least the current width and inline views at least the current height.
  // Asked for 50 points while 200 wide, a stacked control is laid out in 200. The result is still
  // the content's extent, which can be smaller.
  switch (position_) {
    case PZLikeControlAuxiliaryPositionTop:
    case PZLikeControlAuxiliaryPositionBottom: size.width = std::max(size.width, bounds().width()); break;
    case PZLikeControlAuxiliaryPositionInline: size.height = std::max(size.height, bounds().height()); break;
    default: break;
  }
  return layoutWithBounds({0, 0, size.width, size.height}, fittingSize).contentSize;
}

void PZLikeControl::layoutSubviews() {
  UIControl::layoutSubviews();
  // Returns before any frame is set, so the views keep their old frames while hidden.
  if (PZLikeActionController::isDisabled()) {
    likeBoxView_->setHidden(true);
    likeButton_->setHidden(true);
    likeButtonContainer_->setHidden(true);
    socialSentenceView_->setHidden(true);
    return;
  }
  // Shown again once the controller is no longer disabled.
  likeButton_->setHidden(false);
  likeButtonContainer_->setHidden(false);
  const PZLikeControlLayout layout = layoutWithBounds(bounds(), fittingSize);
  plat::UIView* auxiliary = auxiliaryView();
  // Without an auxiliary view the pointer is null and matches neither, so both are hidden.
  likeBoxView_->setHidden(auxiliary != likeBoxView_.get());
  socialSentenceView_->setHidden(auxiliary != socialSentenceView_.get());
  likeButtonContainer_->setFrame(layout.likeButtonFrame);
  // The container's frame must be set first, as the button fills its bounds.
  likeButton_->setFrame(likeButtonContainer_->bounds());
  if (auxiliary) auxiliary->setFrame(layout.auxiliaryViewFrame);
}

// ---- notifications

void PZLikeControl::handleUpdate(const plat::Notification& notification) {
  const PZLikeActionController* controller = postingController(notification);
  // Updates of every controller arrive here, so those for other objects are dropped. The
  // comparison is by ID, not by pointer, and a control without an ID ignores them all.
  if (!controller || !objectID_ || controller->objectID() != objectID_) return;
  const bool animated = notification.userInfo["animated"].boolValue();
  likeButton_->setSelected(controller->objectIsLiked(), animated);
  socialSentenceView_->setText(controller->socialSentence(), animated);
  // The count comes from the control's own controller, the same source auxiliaryView uses to
  // decide whether the box shows.
  likeBoxView_->setLikeCount(likeActionController_ ? likeActionController_->likeCount() : 0, animated);
  setNeedsLayout();
  // Sent last, so handlers find the new sentence and count in place. After an animated change the
  // button's isSelected() still gives the old value until its icon has shrunk.
  sendActionsForControlEvents(plat::kControlEventValueChanged);
}

// ---- touches on the button

void PZLikeControl::handleLikeButtonTouchDown() {
  // The animation holds the button itself, so it does not depend on the control staying alive.
  auto button = likeButton_;
  plat::UIView::animateWithDuration(kPressDuration, [button] {
    button->setTransform(plat::CGAffineTransform::makeScale(kPressedScale, kPressedScale));
  });
}

// Registered for touches that end outside or are cancelled; a touch ending inside reaches it
// through handleLikeButtonTap.
void PZLikeControl::handleLikeButtonTouchUp() {
  auto button = likeButton_;
  plat::UIView::animateWithDuration(kReleaseDuration,
                                    [button] { button->setTransform(plat::CGAffineTransform::identity()); });
}

void PZLikeControl::handleLikeButtonTap() {
  handleLikeButtonTouchUp();
  // Takes a content access of its own for the toggle and ends it right after, apart from the one
  // the control holds.
  if (auto controller = PZLikeActionController::likeActionControllerForObjectID(objectID_)) {
    controller->toggleLikeWithSoundEnabled(soundEnabled_);
    controller->endContentAccess();
  }
  // Passed on to the control's own targets even when no controller was found.
  sendActionsForControlEvents(plat::kControlEventTouchUpInside);
}
