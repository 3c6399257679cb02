/*
 * Keeps the view tree: geometry, hierarchy, hit testing, layout, and the record of what a frame
 * must redraw. Setters store the final (model) value at once; when the change is animated, the
 * view goes on being drawn from held values, which damageAnimations moves forward frame by frame.
 * Visible changes are turned into rectangles in root coordinates and collected in the root view's
 * damage list, and they raise a generation counter shared by all views. Damage has to be taken
 * while the view is still linked to its root, so the order of steps in the setters and hierarchy
 * methods matters.
 */
#include "ui/UIView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sys/HostTime.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UIWindow.h"
#include "ui/ViewAnimation.h"

namespace plat {

namespace {

uint64_t gDisplayGeneration = 1;

using Values = ViewAnimation::Values;
using Property = ViewAnimation::Property;

// The order of the numbers in each pack is the order in which presentationValues and the single
// presentation getters read them back, so the two sides must change together.
Values pack(CGPoint p) { return {p.x, p.y}; }
Values pack(const CGRect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
Values pack(const CGAffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }
Values pack(double v) { return {v}; }
Values pack(const Color& c) { return {c.r, c.g, c.b, c.a}; }

CGRect unite(const CGRect& a, const CGRect& b) {
  // An empty rectangle adds nothing. Without this test, an empty one at 0,0 would stretch a small
  // box at 100,100 all the way to the origin.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
  return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

// More rectangles than this merge into their bounding box: a frame that
// changed in so many places is best drawn in one piece.
constexpr size_t kMaxDamageRects = 24;

}  // namespace

// --- Layer

// The layer's drawing (shadow included) is damaged where it was and where it is.
void Layer::changed(const std::function<void()>& change) {
  owner_.damageOwn();
  change();
  owner_.damageOwn();
  UIView::noteDisplayChange();
}
// The centre and bounds stay as they are, so the view itself shifts: for a view 100 wide, going
// from anchor 0.5 to 0 moves its left edge from 50 points left of the centre onto the centre.
void Layer::setAnchorPoint(CGPoint anchor) {
  if (anchor == anchorPoint_) return;
  // Everything the view holds moves with it.
  owner_.damageDrawn();
  anchorPoint_ = anchor;
  owner_.damageDrawn();
  UIView::noteDisplayChange();
}
void Layer::setCornerRadius(double r) { changed([&] { cornerRadius_ = r; }); }
void Layer::setBorderWidth(double w) { changed([&] { borderWidth_ = w; }); }
void Layer::setBorderColor(const Color& c) { changed([&] { borderColor_ = c; }); }
void Layer::setShadowColor(const Color& c) { changed([&] { shadowColor_ = c; }); }
void Layer::setShadowOpacity(double o) { changed([&] { shadowOpacity_ = std::clamp(o, 0.0, 1.0); }); }
void Layer::setShadowOffset(CGSize o) { changed([&] { shadowOffset_ = o; }); }
void Layer::setShadowRadius(double r) { changed([&] { shadowRadius_ = r; }); }
double Layer::shadowReach() const {
  // One margin serves all four sides, so the larger offset counts everywhere: radius 4 with offset
  // 0,3 gives 12 + 3 + 1 = 16 points.
  return 3 * shadowRadius_ + std::max(std::fabs(shadowOffset_.width), std::fabs(shadowOffset_.height)) + 1;
}
void Layer::setMask(std::shared_ptr<const ShapeMask> mask) {
  // A mask hides the subviews as well: their area is damaged too.
  owner_.damageDrawn();
  mask_ = std::move(mask);
  owner_.damageDrawn();
  UIView::noteDisplayChange();
}
bool Layer::masksToBounds() const { return owner_.clipsToBounds(); }
// The flag lives in the view alone, so layer and view cannot disagree about clipping.
void Layer::setMasksToBounds(bool m) { owner_.setClipsToBounds(m); }
void Layer::setContents(const Image& image) {
  changed([&] {
    contents_ = image;
    // A null image clears the contents but leaves the last scale in place.
    if (!image.isNull()) contentsScale_ = image.scale();
  });
}

void Layer::setBackgroundPattern(const Image& image) {
  changed([&] { backgroundPattern_ = image; });
}

// --- UIView

UIView::UIView(const CGRect& frame) { setFrame(frame); }

UIView::~UIView() {
  // Subviews may have other owners and live on, and their plain superview pointer would then
  // dangle.
  for (auto& v : subviews_) v->superview_ = nullptr;
}

uint64_t UIView::displayGeneration() { return gDisplayGeneration; }
void UIView::noteDisplayChange() { ++gDisplayGeneration; }

CGRect UIView::frame() const {
  const CGPoint a = layer_.anchorPoint();
  // The bounds laid out around the anchor, so that the transform turns and scales about that
  // point. A 100 by 40 view with anchor 0.5,0.5 and centre 200,100 gives -50,-20 here and,
  // untransformed, a frame at 150,80.
  CGRect local{-bounds_.size.width * a.x, -bounds_.size.height * a.y, bounds_.size.width, bounds_.size.height};
  return transform_.applyToRect(local).offsetBy(center_.x, center_.y);
}

void UIView::setFrame(const CGRect& frame) {
  const CGPoint a = layer_.anchorPoint();
  // Only the anchor is taken into account, not the transform, so reading frame() back gives the
  // same rectangle when the transform is the identity. The bounds keep their origin, and with it
  // any scrolled position.
  setCenter({frame.minX() + a.x * frame.width(), frame.minY() + a.y * frame.height()});
  setBounds({bounds_.origin, {frame.width(), frame.height()}});
}

// The common path of the animatable setters. `own` is true for a property that leaves the
// subviews' drawing alone, so that only the view's own area is damaged; otherwise the whole
// subtree is. `apply` captures the animation and stores the model value, and must run after the
// old state has been held or damaged.
template <class Apply>
void UIView::animatableChange(bool animated, bool own, Apply apply) {
  if (animated) {
    // Nothing drawn changes yet: the frames draw the move from here.
    if (!backing_.held) hold(drawnValues());
    apply();
    frameNeeded();
  } else {
    // Any animation of the property ends: the view is drawn as it is now.
    own ? damageOwn() : damageDrawn();
    // Dropped between the two damage calls, so that the first covers what was last shown and the
    // second covers the new state.
    backing_.held = false;
    apply();
    own ? damageOwn() : damageDrawn();
  }
  noteDisplayChange();
}

void UIView::hold(const DrawnValues& values) {
  backing_.heldValues = values;
  backing_.held = true;
  // Must come last: drawnExtent works from the drawn values, which are the held ones from here on.
  // The extent is stored so that a later frame can damage the place the view leaves.
  backing_.heldExtent = drawnExtent();
}

void UIView::setBounds(const CGRect& bounds) {
  if (bounds == bounds_) return;
  CGSize old = bounds_.size;
  // Starts from the value on screen, not the model's, so a change made in the middle of an
  // animation carries on from there without a jump.
  const Values before = pack(presentationBounds()), after = pack(bounds);
  animatableChange(ViewAnimation::animates(before, after), false, [&] {
    ViewAnimation::capture(*this, Property::Bounds, before, after);
    bounds_ = bounds;
  });
  // A new origin alone, as in scrolling, needs neither new content nor a new layout.
  if (old != bounds.size) boundsSizeChanged(old);
}

void UIView::boundsSizeChanged(CGSize old) {
  // The bounds already have their final size here, even when the change is animated, so content
  // and layout are marked once and not at each step.
  contentDirty_ = true;
  layoutDirty_ = true;
  frameNeeded();
  boundsSizeDidChange(old);
}

void UIView::setCenter(CGPoint center) {
  if (center == center_ && !ViewAnimation::find(*this, Property::Center)) return;
  const Values before = pack(presentationCenter()), after = pack(center);
  animatableChange(ViewAnimation::animates(before, after), false, [&] {
    ViewAnimation::capture(*this, Property::Center, before, after);
    center_ = center;
  });
}

void UIView::setTransform(const CGAffineTransform& t) {
  // The same value again changes nothing drawn, unless it stops a move.
  if (t == transform_ && !ViewAnimation::find(*this, Property::Transform)) return;
  const Values before = pack(presentationTransform()), after = pack(t);
  animatableChange(ViewAnimation::animates(before, after), false, [&] {
    ViewAnimation::capture(*this, Property::Transform, before, after);
    transform_ = t;
  });
}

void UIView::setAlpha(double alpha) {
  // Clamped before the comparison, so setting 1.5 on an opaque view counts as no change.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_ && !ViewAnimation::find(*this, Property::Alpha)) return;
  const Values before = pack(presentationAlpha()), after = pack(alpha);
  animatableChange(ViewAnimation::animates(before, after), false, [&] {
    ViewAnimation::capture(*this, Property::Alpha, before, after);
    alpha_ = alpha;
  });
}

void UIView::setBackgroundColor(const Color& c) {
  if (c == background_ && !ViewAnimation::find(*this, Property::Background)) return;
  const Values before = pack(presentationBackgroundColor()), after = pack(c);
  // The background lies within the view's own area, hence `true`: the subviews' areas need no
  // damage of their own.
  animatableChange(ViewAnimation::animates(before, after), true, [&] {
    ViewAnimation::capture(*this, Property::Background, before, after);
    background_ = c;
  });
}

UIView::DrawnValues UIView::presentationValues() const {
  DrawnValues v{bounds_, center_, transform_, alpha_, background_, layer_.anchorPoint()};
  if (animations_.empty()) return v;
  // One reading of the clock for all the properties, so that they belong to the same instant.
  const double now = hostTimeSeconds();
  for (const auto& a : animations_) {
    const Values x = a->valueAt(now);
    switch (a->property) {
      case Property::Center: v.center = {x[0], x[1]}; break;
      case Property::Bounds: v.bounds = {x[0], x[1], x[2], x[3]}; break;
      case Property::Transform: v.transform = {x[0], x[1], x[2], x[3], x[4], x[5]}; break;
      case Property::Alpha: v.alpha = x[0]; break;
      case Property::Background: v.background = {x[0], x[1], x[2], x[3]}; break;
    }
  }
  return v;
}

CGPoint UIView::presentationCenter() const {
  const ViewAnimation* a = ViewAnimation::find(*this, Property::Center);
  if (!a) return center_;
  Values v = a->valueAt(hostTimeSeconds());
  return {v[0], v[1]};
}

CGRect UIView::presentationBounds() const {
  const ViewAnimation* a = ViewAnimation::find(*this, Property::Bounds);
  if (!a) return bounds_;
  Values v = a->valueAt(hostTimeSeconds());
  return {v[0], v[1], v[2], v[3]};
}

CGAffineTransform UIView::presentationTransform() const {
  const ViewAnimation* a = ViewAnimation::find(*this, Property::Transform);
  if (!a) return transform_;
  Values v = a->valueAt(hostTimeSeconds());
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

double UIView::presentationAlpha() const {
  const ViewAnimation* a = ViewAnimation::find(*this, Property::Alpha);
  return a ? a->valueAt(hostTimeSeconds())[0] : alpha_;
}

Color UIView::presentationBackgroundColor() const {
  const ViewAnimation* a = ViewAnimation::find(*this, Property::Background);
  if (!a) return background_;
  Values v = a->valueAt(hostTimeSeconds());
  return {v[0], v[1], v[2], v[3]};
}

void UIView::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  // A hidden view has an empty extent, so the first call does the work when hiding and the second
  // when showing.
  damageDrawn();
  hidden_ = hidden;
  damageDrawn();
  noteDisplayChange();
}

void UIView::setClipsToBounds(bool clips) {
  if (clips == clips_) return;
  damageDrawn();
  clips_ = clips;
  damageDrawn();
  noteDisplayChange();
}

// --- Hierarchy

void UIView::insertAt(const std::shared_ptr<UIView>& view, size_t index) {
  // Putting a view into itself or into one of its own descendants would make a cycle, and the
  // walks up to the root would never end.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  std::shared_ptr<UIView> keep = view;  // removal below may drop the last owner
  // Read before the view is unlinked; afterwards there would be no telling whether it changed
  // windows.
  UIWindow* oldWindow = view->window();
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t at = size_t(it - subviews_.begin());
    subviews_.erase(it);
    // The index was meant for the list with the view still in it. Moving A to 2 in A, B, C leaves
    // B, C after the erase, and inserting at 1 gives B, A, C, with A just before C as asked.
    if (at < index) --index;
  } else {
    view->removeFromSuperview();
  }
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superview_ = this;
  // A view's own layout may rebuild its subviews without asking for
  // another layout (which would rebuild them at every frame).
  if (!inLayout_) layoutDirty_ = true;
  // Comes after the link to the new superview, so that the damage reaches the new root. The area
  // left in another superview was damaged by removeFromSuperview.
  keep->damageDrawn();
  noteDisplayChange();
  keep->didMoveToSuperview();
  UIWindow* newWindow = window();
  if (newWindow != oldWindow) keep->notifyWindowChange(newWindow);
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertAt(view, subviews_.size()); }
void UIView::insertSubview(const std::shared_ptr<UIView>& view, size_t index) { insertAt(view, index); }

void UIView::insertSubviewBelow(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  // Taking the sibling's index pushes the sibling one place up, so the view lies under it. A
  // sibling that is not found puts the view on top.
  insertAt(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()));
}

void UIView::insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  insertAt(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  // The argument refers to an element of the very list insertAt edits; insertAt holds its own copy
  // of the pointer and does not read the argument again after the erase.
  if (it != subviews_.end()) insertAt(*it, subviews_.size());
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it != subviews_.end()) insertAt(*it, 0);
}

void UIView::exchangeSubviewAtIndex(size_t a, size_t b) {
  // Indexes out of range, or the same one twice, are ignored.
  if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
  std::swap(subviews_[a], subviews_[b]);
  // Neither view moves, only which one covers the other, so damaging each once after the swap is
  // enough.
  subviews_[a]->damageDrawn();
  subviews_[b]->damageDrawn();
  noteDisplayChange();
}

void UIView::removeFromSuperview() {
  UIView* parent = superview_;
  if (!parent) return;
  UIWindow* oldWindow = window();
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [&](auto& v) { return v.get() == this; });
  std::shared_ptr<UIView> keep = *it;  // lives until the hooks have run
  // Has to happen before the unlinking: without a superview the view would be its own root, and
  // the damage would go into its own list instead of the old root's.
  damageDrawn();
  parent->subviews_.erase(it);
  superview_ = nullptr;
  if (!parent->inLayout_) parent->layoutDirty_ = true;
  noteDisplayChange();
  didMoveToSuperview();
  // Views that were in no window have nothing to be told.
  if (oldWindow) notifyWindowChange(nullptr);
}

void UIView::notifyWindowChange(UIWindow* window) {
  didMoveToWindow();
  for (auto& v : subviews_) v->notifyWindowChange(window);
  (void)window;
}

bool UIView::isDescendantOfView(const UIView* view) const {
  // The walk starts at the view itself, so a view counts as its own descendant. A null argument
  // gives false.
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

UIView* UIView::viewWithTag(int64_t tag) {
  // The view itself comes first, then each subview's whole subtree in order, so among equal tags
  // the first one met wins.
  if (tag_ == tag) return this;
  for (auto& v : subviews_) {
    if (UIView* found = v->viewWithTag(tag)) return found;
  }
  return nullptr;
}

UIWindow* UIView::window() const {
  const UIView* root = this;
  while (root->superview_) root = root->superview_;
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(root));
}

// --- Coordinates

CGAffineTransform UIView::transformToSuperview() const {
  // Moves the anchor to the origin, applies the transform there, then moves it to the centre. For
  // a 100 by 40 view with anchor 0.5,0.5, centre 200,100 and bounds origin 0,30, the point 0,30
  // goes to -50,-20 and then to 150,80. Raising the bounds origin therefore scrolls the content
  // up.
  const CGPoint a = layer_.anchorPoint();
  return CGAffineTransform::makeTranslation(-(bounds_.minX() + a.x * bounds_.width()),
                                            -(bounds_.minY() + a.y * bounds_.height()))
      .concat(transform_)
      .concat(CGAffineTransform::makeTranslation(center_.x, center_.y));
}

namespace {

// This view's coordinates to its root's (the root's own bounds coordinates).
CGAffineTransform toRoot(const UIView* v) {
  CGAffineTransform t;
  // Stops below the root, whose own centre and transform do not count; for the root itself the
  // result is the identity.
  for (; v->superview(); v = v->superview()) t = t.concat(v->transformToSuperview());
  return t;
}

}  // namespace

CGPoint UIView::convertPointToView(CGPoint p, const UIView* view) const {
  // Conversions between two views go by way of the root, so both must be in the same tree. A null
  // view stands for the root's coordinates.
  CGPoint inRoot = toRoot(this).apply(p);
  return view ? toRoot(view).inverted().apply(inRoot) : inRoot;
}

CGPoint UIView::convertPointFromView(CGPoint p, const UIView* view) const {
  CGPoint inRoot = view ? toRoot(view).apply(p) : p;
  return toRoot(this).inverted().apply(inRoot);
}

CGRect UIView::convertRectToView(const CGRect& r, const UIView* view) const {
  CGAffineTransform t = toRoot(this);
  if (view) t = t.concat(toRoot(view).inverted());
  return t.applyToRect(r);
}

bool UIView::pointInside(CGPoint p) const { return bounds_.contains(p); }

UIView* UIView::hitTest(CGPoint p) {
  // Tests the model's alpha, so a view fading in takes touches from the start of the fade. The
  // bounds test comes before the subviews, so a part of a subview outside its superview gets no
  // touches even where it is drawn.
  if (hidden_ || !interaction_ || alpha_ < 0.01 || !pointInside(p)) return nullptr;
  // Later subviews lie on top, so they are asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    UIView* sub = it->get();
    // The model's geometry again: a moving view is hit at the place it is going to.
    CGPoint q = sub->transformToSuperview().inverted().apply(p);
    if (UIView* hit = sub->hitTest(q)) return hit;
  }
  return this;
}

// --- Damage

CGAffineTransform UIView::presentationToSuperview() const {
  CGRect b = presentationBounds();
  CGPoint c = presentationCenter();
  const CGPoint a = layer_.anchorPoint();
  return CGAffineTransform::makeTranslation(-(b.minX() + a.x * b.width()), -(b.minY() + a.y * b.height()))
      .concat(presentationTransform())
      .concat(CGAffineTransform::makeTranslation(c.x, c.y));
}

namespace {

// The map of a view's drawn coordinates into its superview's.
CGAffineTransform drawnToSuperview(const UIView::DrawnValues& d) {
  const CGPoint a = d.anchorIn();
  return CGAffineTransform::makeTranslation(-a.x, -a.y)
      .concat(d.transform)
      .concat(CGAffineTransform::makeTranslation(d.center.x, d.center.y));
}

bool unseen(const UIView& v, const UIView::DrawnValues& d) { return v.isHidden() || d.alpha <= 0; }

// What the renderer draws of the view itself, in its own coordinates: its
// area, grown by the shadow's reach (the renderer's margin).
CGRect ownArea(const UIView& v, const UIView::DrawnValues& d) {
  // The origin is the drawn one, but the size is the model's, which holds its final value from the
  // moment it is set.
  CGRect area{d.bounds.origin, v.bounds().size};
  const Layer& layer = v.layer();
  if (layer.shadowOpacity() > 0 && !layer.shadowColor().isClear()) {
    area = area.insetBy(-layer.shadowReach(), -layer.shadowReach());
  }
  return area;
}

// The drawing of the view and its subviews; `toRoot` maps the view's
// coordinates into the root's.
CGRect subtreeArea(const UIView& v, const UIView::DrawnValues& d, const CGAffineTransform& toRoot) {
  // A view that is not seen hides its whole subtree, so the subviews are not visited.
  if (unseen(v, d)) return {};
  CGRect own = toRoot.applyToRect(ownArea(v, d));
  CGRect subs;
  for (const auto& sub : v.subviews()) {
    const UIView::DrawnValues sd = sub->drawnValues();
    subs = unite(subs, subtreeArea(*sub, sd, drawnToSuperview(sd).concat(toRoot)));
  }
  if (v.clipsToBounds() && !subs.isEmpty()) {
    // Clipping cuts the subviews only. The view's own part stays whole, since its shadow reaches
    // past the bounds.
    subs = subs.intersection(toRoot.applyToRect({d.bounds.origin, v.bounds().size}));
  }
  return unite(own, subs);
}

// Places `u` and its ancestors from the root down, without allocating (it
// runs at every change): `map` becomes u's map into the root, `clip` what
// u's clipping among them leave seen; false when one of them is hidden.
bool placeFromRoot(const UIView* u, CGAffineTransform& map, CGRect& clip, bool& clipped) {
  if (u == nullptr) return true;
  const UIView::DrawnValues d = u->drawnValues();
  // The recursion goes up first, so map and clip already describe the superview when this view
  // adds its own part.
  if (unseen(*u, d) || !placeFromRoot(u->superview(), map, clip, clipped)) return false;
  if (u->superview()) map = drawnToSuperview(d).concat(map);
  if (u->clipsToBounds()) {
    CGRect area = map.applyToRect({d.bounds.origin, u->bounds().size});
    // The first clipping view sets the rectangle instead of intersecting, because `clip` starts
    // empty and an intersection with it would leave nothing.
    clip = clipped ? clip.intersection(area) : area;
    clipped = true;
  }
  return true;
}

// Where the view's ancestors let it be seen, and its map into the root;
// false when an ancestor hides it. Each ancestor's map is built once.
bool placeInRoot(const UIView& v, const UIView::DrawnValues& d, CGAffineTransform& toRoot, CGRect& clip,
                 bool& clipped) {
  CGAffineTransform map;  // of v's superview into the root
  clipped = false;
  if (!placeFromRoot(v.superview(), map, clip, clipped)) return false;
  // The view's own clipping is left out here, since it limits only its subviews; subtreeArea
  // applies it.
  toRoot = v.superview() ? drawnToSuperview(d).concat(map) : CGAffineTransform{};
  return true;
}

// Whether a frame would show the difference between two sets of drawn
// values of a view whose superview maps into the root by `superToRoot`, at
// `scale` pixels a point: a corner that moves half a pixel, an alpha or a
// colour channel that changes by 1/255. Scale 0 shows every difference.
bool showsDifference(const UIView::DrawnValues& a, const UIView::DrawnValues& b, const CGAffineTransform& superToRoot,
                     double scale) {
  if (scale <= 0) return a != b;
  constexpr double kStep = 1.0 / 255;
  if (std::fabs(a.alpha - b.alpha) >= kStep) return true;
  const Color& p = a.background;
  const Color& q = b.background;
  if (std::fabs(p.r - q.r) >= kStep || std::fabs(p.g - q.g) >= kStep || std::fabs(p.b - q.b) >= kStep ||
      std::fabs(p.a - q.a) >= kStep) {
    return true;
  }
  const CGAffineTransform ma = drawnToSuperview(a).concat(superToRoot), mb = drawnToSuperview(b).concat(superToRoot);
  const CGRect& ra = a.bounds;
  const CGRect& rb = b.bounds;
  const CGPoint ca[4] = {{ra.minX(), ra.minY()}, {ra.maxX(), ra.minY()}, {ra.minX(), ra.maxY()}, {ra.maxX(), ra.maxY()}};
  const CGPoint cb[4] = {{rb.minX(), rb.minY()}, {rb.maxX(), rb.minY()}, {rb.minX(), rb.maxY()}, {rb.maxX(), rb.maxY()}};
  // Half a pixel in points: 0.25 at scale 2.
  const double limit = 0.5 / scale;
  // Corners are compared because a turn or a scale about the centre leaves the centre where it is.
  for (int i = 0; i < 4; ++i) {
    const CGPoint u = ma.apply(ca[i]), w = mb.apply(cb[i]);
    if (std::hypot(u.x - w.x, u.y - w.y) >= limit) return true;
  }
  return false;
}

}  // namespace

CGRect UIView::drawnExtent() const {
  CGAffineTransform toRoot;
  CGRect clip;
  bool clipped = false;
  const DrawnValues d = drawnValues();
  if (!placeInRoot(*this, d, toRoot, clip, clipped)) return {};
  CGRect r = subtreeArea(*this, d, toRoot);
  return clipped ? r.intersection(clip) : r;
}

CGRect UIView::ownDrawnExtent() const {
  CGAffineTransform toRoot;
  CGRect clip;
  bool clipped = false;
  const DrawnValues d = drawnValues();
  // subtreeArea tests the view itself for drawnExtent; here nothing else would, so the test is
  // made first.
  if (unseen(*this, d) || !placeInRoot(*this, d, toRoot, clip, clipped)) return {};
  CGRect r = toRoot.applyToRect(ownArea(*this, d));
  return clipped ? r.intersection(clip) : r;
}

UIView* UIView::root() {
  UIView* r = this;
  while (r->superview_) r = r->superview_;
  return r;
}

void UIView::addDamage(const CGRect& inRoot) {
  // Hidden views and those clipped away altogether end here and ask for no frame.
  if (inRoot.isEmpty()) return;
  UIView* top = root();
  auto& d = top->damage_;
  for (const CGRect& r : d) {
    if (r.intersection(inRoot) == inRoot) return;  // already inside
  }
  // Only the rectangle that opens the list asks for a frame; those that follow are drawn with it.
  if (d.empty()) top->frameNeeded();
  if (d.size() >= kMaxDamageRects) {
    // With 24 rectangles held, a new one that lies in none of them merges all 25 into one box, and
    // the list grows again from there.
    CGRect all = inRoot;
    for (const CGRect& r : d) all = unite(all, r);
    d.assign(1, all);
    return;
  }
  d.push_back(inRoot);
}

void UIView::damageDrawn() { addDamage(drawnExtent()); }

void UIView::damageOwn() { addDamage(ownDrawnExtent()); }

// Returns the time the next frame is needed: infinity when nothing is animated, the current time
// while something visibly moves, or the end of an animation whose remaining way is too small to
// show. The clock is read once, so the whole tree is sampled at the same instant.
double UIView::damageAnimations(double scale) {
  return damageAnimationsIn(CGAffineTransform{}, scale, hostTimeSeconds());
}

double UIView::damageAnimationsIn(const CGAffineTransform& superToRoot, double scale, double now) {
  double next = std::numeric_limits<double>::infinity();
  Backing& b = backing_;
  if (!animations_.empty() || b.held) {
    // What the last frame showed and what this one should show. These and the latest end time are
    // read before prune, which may empty the list of animations.
    const DrawnValues shown = drawnValues();
    const DrawnValues p = presentationValues();
    // Ended animations hand over to the model values, drawn from now on.
    double end = now;
    for (const auto& a : animations_) end = std::max(end, a->endTime());
    ViewAnimation::prune(*this, now);
    // Once the last animation is over, a difference of any size is drawn, so the view does not
    // come to rest a fraction of a pixel off its model values.
    const bool ended = animations_.empty();
    if (!b.held) {
      // Drawn live since a direct change (which damaged what was shown):
      // from here the frames draw it.
      hold(p);
      addDamage(b.heldExtent);
    } else if (ended ? p != shown : showsDifference(shown, p, superToRoot, scale)) {
      // The stored extent is the place being left; hold then replaces it with the new place, which
      // is damaged as well.
      addDamage(b.heldExtent);
      hold(p);
      addDamage(b.heldExtent);
    }
    if (ended) {
      b.held = false;
    } else {
      // What remains of the way (to the model values) may be too small to
      // show: then only the end needs a frame.
      const DrawnValues last{bounds_, center_, transform_, alpha_, background_, layer_.anchorPoint()};
      // The held drawing has to be close both to the present values and to the final ones. At
      // scale 2, a view with 0.1 point left to go is under the limit of 0.25 and waits for its
      // end.
      const bool quiet = !showsDifference(b.heldValues, p, superToRoot, scale) &&
                         !showsDifference(b.heldValues, last, superToRoot, scale);
      next = quiet ? end : now;
    }
  }
  if (subviews_.empty()) return next;
  // Built after the hold above, so the subviews are measured against the values their superview is
  // now drawn with. The root adds no map of its own.
  const CGAffineTransform toRoot = superview_ ? drawnToSuperview(drawnValues()).concat(superToRoot) : superToRoot;
  for (size_t i = 0; i < subviews_.size(); ++i) {
    // The earliest need in the subtree decides.
    next = std::min(next, subviews_[i]->damageAnimationsIn(toRoot, scale, now));
  }
  return next;
}

// --- Drawing and layout

void UIView::drawRect(GraphicsContext&, const CGRect&) { backing_.drawsNothing = true; }

void UIView::setNeedsDisplay() {
  contentDirty_ = true;
  damageOwn();
  noteDisplayChange();
}

void UIView::setNeedsLayout() {
  layoutDirty_ = true;
  // Adds no damage: the views that the layout moves damage their areas through their own setters.
  root()->frameNeeded();
  noteDisplayChange();
}

void UIView::layoutIfNeeded() {
  if (layoutDirty_) {
    // Cleared before the call, so a setNeedsLayout made during the layout survives and brings
    // another one.
    layoutDirty_ = false;
    // While this is set, adding and removing subviews does not mark the layout dirty again.
    inLayout_ = true;
    layoutSubviews();
    inLayout_ = false;
  }
  for (size_t i = 0; i < subviews_.size(); ++i) {
    // A subview's layout may change this list, so the loop goes by index and the copy keeps the
    // subview alive through its call. Superviews come first, so a subview resized by the layout
    // above is laid out in the same pass.
    std::shared_ptr<UIView> sub = subviews_[i];
    sub->layoutIfNeeded();
  }
}

void UIView::sizeToFit() {
  CGSize s = sizeThatFits({0, 0});
  CGRect f = frame();
  setFrame({f.origin, s});
}

// --- Gestures and responders

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g) {
  if (!g || std::find(gestures_.begin(), gestures_.end(), g) != gestures_.end()) return;
  // A recognizer belongs to one view at a time, so it leaves its old view before joining this one.
  if (g->view() && g->view() != this) g->view()->removeGestureRecognizer(g.get());
  gestures_.push_back(g);
  g->attach(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* g) {
  auto it = std::find_if(gestures_.begin(), gestures_.end(), [&](auto& x) { return x.get() == g; });
  // A recognizer the view does not hold is ignored. One that it holds is detached before the
  // erase, which may drop its last owner.
  if (it == gestures_.end()) return;
  (*it)->attach(nullptr);
  gestures_.erase(it);
}

UIResponder* UIView::nextResponder() const {
  // A view's controller comes before its superview. A root view without a controller ends the
  // chain with null.
  if (controller_) return controller_;
  return superview_;
}

std::shared_ptr<void> UIView::attachment(const void* key) const {
  for (const auto& [k, object] : attachments_) {
    if (k == key) return object;
  }
  return nullptr;
}

// Keys are compared by address, and each has at most one object. A null object removes the entry,
// or does nothing for a key that is not there.
void UIView::setAttachment(const void* key, std::shared_ptr<void> object) {
  for (auto it = attachments_.begin(); it != attachments_.end(); ++it) {
    if (it->first != key) continue;
    // The old object goes after the list is consistent again: its
    // destructor may ask the view for attachments.
    std::shared_ptr<void> old = std::move(it->second);
    if (object) {
      it->second = std::move(object);
    } else {
      attachments_.erase(it);
    }
    return;
  }
  if (object) attachments_.emplace_back(key, std::move(object));
}

}  // namespace plat
