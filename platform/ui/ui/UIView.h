#pragma once
// The retained view tree.
//
// A view has a frame in its superview made of its center, the size of its
// bounds and its transform (about the center); its bounds origin scrolls its
// content. Views are owned by shared pointers: a superview owns its
// subviews, controllers and callers may share them; the superview link is
// not owning. Everything here runs on the main thread.
//
// Setting center, frame, bounds, transform, alpha or background colour
// inside an animation (see Animation.h) changes the value at once and lets
// the drawn ("presentation") value follow over the animation's time on the
// host clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Image.h"
#include "ui/UITouch.h"

namespace plat {

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// The blue of controls and bar buttons unless a tint is set.
inline constexpr Color kTintColor = Color::rgb255(0, 122, 255);

class GraphicsContext;
struct ShapeMask;
class UIGestureRecognizer;
class UIWindow;
struct ViewAnimation;

// The drawing attributes a view's layer adds: rounded corners, a border and
// a shadow cast by the view's shape.
class Layer {
 public:
  explicit Layer(UIView& owner) : owner_(owner) {}
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  Color borderColor() const { return borderColor_; }
  void setBorderColor(const Color& c);
  Color shadowColor() const { return shadowColor_; }
  void setShadowColor(const Color& c);
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double o);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize o);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r);
  // The point of the bounds, in units of their size, that the view's
  // center names and that its transform turns and scales about; (0.5, 0.5)
  // unless set. Changing it keeps the center, so the view moves.
  CGPoint anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(CGPoint anchor);
  // How far past the view's area its shadow (blur and offset) may draw.
  double shadowReach() const;
  // The same switch as the view's clipsToBounds.
  bool masksToBounds() const;
  void setMasksToBounds(bool m);
  // A picture set from outside, shown stretched over the view's bounds in
  // place of what drawRect draws; null for none. Its scale says how many
  // of its pixels make a point (the picture's own scale unless set).
  const Image& contents() const { return contents_; }
  void setContents(const Image& image);
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double scale) { contentsScale_ = scale; }
  // A picture repeated over the bounds at its size in points, over the
  // background colour and under the content (a pattern colour); null for
  // none. A picture of scale 2 tiles at half its pixel size.
  const Image& backgroundPattern() const { return backgroundPattern_; }
  void setBackgroundPattern(const Image& image);
  // What of the view shows (see ShapeMask.h); null shows all of it.
  const std::shared_ptr<const ShapeMask>& mask() const { return mask_; }
  void setMask(std::shared_ptr<const ShapeMask> mask);

 private:
  void changed(const std::function<void()>& change);
  UIView& owner_;
  double cornerRadius_ = 0, borderWidth_ = 0;
  Color borderColor_ = Color::black();
  Color shadowColor_ = Color::black();
  double shadowOpacity_ = 0;
  CGSize shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  Image contents_;
  Image backgroundPattern_;
  double contentsScale_ = 1.0;
  CGPoint anchorPoint_{0.5, 0.5};
  std::shared_ptr<const ShapeMask> mask_;
};

class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(const CGRect& frame = {});
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  // Geometry.
  CGRect frame() const;
  void setFrame(const CGRect& frame);
  CGRect bounds() const { return bounds_; }
  void setBounds(const CGRect& bounds);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint center);
  CGAffineTransform transform() const { return transform_; }
  void setTransform(const CGAffineTransform& t);
  // Scale of the backing store (pixels per point); rendering picks its own.
  double contentScaleFactor() const { return contentScale_; }
  void setContentScaleFactor(double s) { contentScale_ = s; }

  // The values being drawn now: the animated ones while an animation runs.
  CGPoint presentationCenter() const;
  CGRect presentationBounds() const;
  CGAffineTransform presentationTransform() const;
  double presentationAlpha() const;
  Color presentationBackgroundColor() const;
  // All of them at once.
  struct DrawnValues {
    CGRect bounds;
    CGPoint center;
    CGAffineTransform transform;
    double alpha = 1;
    Color background;
    CGPoint anchor{0.5, 0.5};
    // The point of `bounds` that `center` names.
    CGPoint anchorIn() const {
      return {bounds.minX() + anchor.x * bounds.width(), bounds.minY() + anchor.y * bounds.height()};
    }
    friend bool operator==(const DrawnValues&, const DrawnValues&) = default;
  };
  DrawnValues presentationValues() const;
  // What a frame draws: the presentation values, except while an
  // animation moves the view by less than a frame can show, when the
  // values of the last frame that showed a move hold (see damageAnimations).
  DrawnValues drawnValues() const { return backing_.held ? backing_.heldValues : presentationValues(); }

  // Appearance.
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(const Color& c);
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool clips);
  // Views that are opaque to touches by default (labels, images) say so.
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool on) { interaction_ = on; }
  // What a screen reader would say of the view and of what touching it
  // does; kept, but nothing on Linux reads them out.
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
  const std::string& accessibilityHint() const { return accessibilityHint_; }
  void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }

  // Hierarchy. Adding a view that has a superview moves it.
  UIView* superview() const { return superview_; }
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<UIView>& view);
  void insertSubview(const std::shared_ptr<UIView>& view, size_t index);
  void insertSubviewBelow(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  // Swaps two subviews' places; nothing when either index is past the end.
  void exchangeSubviewAtIndex(size_t a, size_t b);
  void removeFromSuperview();
  bool isDescendantOfView(const UIView* view) const;
  // This view or the first descendant (depth first) with the tag.
  UIView* viewWithTag(int64_t tag);
  // The window at the root of this view's tree, if any.
  UIWindow* window() const;

  // Coordinates. A null view means the root of this view's tree.
  CGPoint convertPointToView(CGPoint p, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint p, const UIView* view) const;
  CGRect convertRectToView(const CGRect& r, const UIView* view) const;
  // Maps this view's coordinates into its superview's.
  CGAffineTransform transformToSuperview() const;
  // The same with the drawn (animated) values.
  CGAffineTransform presentationToSuperview() const;

  // Hit testing, in this view's coordinates: the deepest visible view that
  // takes touches and contains the point; subviews outside their
  // superview's bounds are not reached.
  virtual UIView* hitTest(CGPoint p);
  virtual bool pointInside(CGPoint p) const;

  // Drawing: drawRect paints the view's own content in its bounds'
  // coordinates, called when the content was marked as needing display.
  virtual void drawRect(GraphicsContext& ctx, const CGRect& rect);
  void setNeedsDisplay();
  bool needsDisplay() const { return contentDirty_; }

  // Layout: layoutSubviews runs before the next drawing after
  // setNeedsLayout, and whenever the bounds' size changes.
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  void layoutIfNeeded();
  virtual CGSize sizeThatFits(CGSize size) const { return bounds_.size.width ? bounds_.size : size; }
  // The size the content asks for by itself; a plain view asks for its own.
  virtual CGSize intrinsicContentSize() const { return bounds_.size; }
  void sizeToFit();

  // Gestures see the touches of this view and of its descendants first.
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g);
  void removeGestureRecognizer(const UIGestureRecognizer* g);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return gestures_; }

  // Responder chain: the controller whose view this is, else the superview.
  UIResponder* nextResponder() const override;
  void setViewController(UIResponder* controller) { controller_ = controller; }

  // Hooks for subclasses when the tree changes.
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  // Called at once when the bounds' size has changed (the new size is in
  // bounds()), before any layout.
  virtual void boundsSizeDidChange(CGSize /*old*/) {}

  // Animations. Property changes made inside `animations` (or between
  // beginAnimations and commitAnimations) animate from their drawn value to
  // the new one; the completion runs on the calling thread's run loop when
  // the time is up, with `finished` false when a later change took over.
  // The run loop's clock drives them, so on the virtual clock they end
  // exactly after delay + duration.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
  static void animateWithDuration(double duration, double delay, AnimationCurve curve,
                                  const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
  static void beginAnimations(std::string name = {});
  static void setAnimationDuration(double seconds);  // 0.2 s unless set
  static void setAnimationDelay(double seconds);
  static void setAnimationCurve(AnimationCurve curve);
  static void setAnimationDidStop(std::function<void(bool finished)> didStop);
  static void commitAnimations();
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();
  // Animations committed whose completion has not run yet.
  static size_t animationsInFlight();

  // Anything drawn changed: a counter the window compares to know it must
  // draw again (animations in flight aside).
  static uint64_t displayGeneration();
  static void noteDisplayChange();

  // Damage: every change that alters what the tree shows adds the area it
  // touches, in the root's coordinates (shadows included), to the root of
  // the tree, where a compositor takes it to redraw only that.
  // The area this view and its subviews show now (drawn values, ancestors'
  // clipping applied), in the root's coordinates; empty when unseen.
  CGRect drawnExtent() const;
  // The area this view's own drawing (background, content, border, shadow)
  // covers now, in the root's coordinates.
  CGRect ownDrawnExtent() const;
  // Adds a rectangle in the root's coordinates to the root's damage.
  void addDamage(const CGRect& inRoot);
  // The root's damage so far, and taking it (leaving none).
  const std::vector<CGRect>& damage() const { return damage_; }
  std::vector<CGRect> takeDamage() { return std::move(damage_); }
  // The same into `into` (whose old contents go), keeping both vectors'
  // room, so a frame allocates nothing for it.
  void takeDamage(std::vector<CGRect>& into) {
    into.clear();
    into.swap(damage_);
  }
  // Adds the damage of views whose animations moved since the last call:
  // where they were drawn last and where they are now. Call on the root
  // once a frame, with the frame's pixels a point: a move of less than half
  // a pixel (or a step of alpha or colour under 1/255) is not drawn, the
  // view staying where the last frame showed it until the move grows or
  // the animation ends, whose final values are always drawn. Scale 0 draws
  // every move (a full render). Returns the host time the next frame is
  // needed for animations: now while one moves visibly, the end of those
  // whose rest of the way is too small to show, infinity without any.
  double damageAnimations(double scale = 0);

  // For the renderer: the cached drawing of the content at a scale.
  struct Backing {
    Image image;
    // The part of the bounds the image holds, from the bounds' origin: all
    // of them, unless the view is too large for one image (then the part
    // that reaches the picture, drawn again as that part moves).
    CGRect part;
    bool drawsNothing = false;  // drawRect was never overridden
    Image shadow;                   // the blurred layer shadow, with a margin
    std::vector<double> shadowKey;  // what it was made for
    uint64_t contentVersion = 0;  // counts the content's redraws
    // A scaled or turned view's content as it lands on the picture's
    // pixels (at a whole-pixel offset), and what it was made for; the
    // key of the last drawing, to make it only once the view holds still.
    Image placed;
    std::vector<double> placedKey, lastKey;
    // Shrunk content at the density a moving view lands at, and the
    // content version it was made from.
    Image shrunk;
    uint64_t shrunkVersion = 0;
    // An animating view's values and area at the last frame that showed
    // it move: what the frames draw while the animation runs.
    bool held = false;
    DrawnValues heldValues;
    CGRect heldExtent;
  };
  Backing& backing() { return backing_; }
  void markContentDrawn() { contentDirty_ = false; }

  // Objects kept for others under a key of theirs (a helper's per-view
  // state, such as what binds the view to a request): they go with the
  // view, so whatever they hold to reach it (observers, loads) ends then.
  // Null for a key never set; setting null drops the object.
  std::shared_ptr<void> attachment(const void* key) const;
  void setAttachment(const void* key, std::shared_ptr<void> object);

 protected:
  // Called on the root of the tree whenever it gains damage, an animation
  // starts in it or a layout is asked for: a frame is due. A window hands
  // this on to whatever draws it.
  virtual void frameNeeded() {}

 private:
  friend struct ViewAnimation;
  friend class Layer;
  void insertAt(const std::shared_ptr<UIView>& view, size_t index);
  void boundsSizeChanged(CGSize old);
  void notifyWindowChange(UIWindow* window);
  // The root's damage gets this view's whole drawn area, or its own.
  void damageDrawn();
  void damageOwn();
  UIView* root();
  // A change of an animatable property, made by `apply` (which records
  // the animation): animated, the frames draw the move (the drawn values
  // hold from here); else the drawn area changes at once, all of it or
  // (`own`) the view's own drawing.
  template <class Apply>
  void animatableChange(bool animated, bool own, Apply apply);
  // Holds the values drawn now (the last frame's) while animations run.
  void hold(const DrawnValues& values);
  double damageAnimationsIn(const CGAffineTransform& superToRoot, double scale, double now);

  CGRect bounds_;
  CGPoint center_;
  CGAffineTransform transform_;
  double alpha_ = 1.0;
  bool hidden_ = false, clips_ = false, interaction_ = true, layoutDirty_ = true, contentDirty_ = true;
  bool inLayout_ = false;
  int64_t tag_ = 0;
  std::string accessibilityLabel_, accessibilityHint_;
  double contentScale_ = 1.0;
  Color background_ = Color::clear();
  Layer layer_{*this};
  UIView* superview_ = nullptr;
  UIResponder* controller_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
  std::vector<std::unique_ptr<ViewAnimation>> animations_;
  Backing backing_;
  std::vector<CGRect> damage_;  // kept by the root only
  std::vector<std::pair<const void*, std::shared_ptr<void>>> attachments_;
};

}  // namespace plat
