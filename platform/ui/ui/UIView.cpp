#include "ui/UIView.h"

#include <algorithm>
#include <cmath>

#include "sys/HostTime.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UIWindow.h"
#include "ui/ViewAnimation.h"

namespace plat {

namespace {

uint64_t gDisplayGeneration = 1;

using Values = ViewAnimation::Values;
using Property = ViewAnimation::Property;

Values pack(CGPoint p) { return {p.x, p.y}; }
Values pack(const CGRect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
Values pack(const CGAffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }
Values pack(double v) { return {v}; }
Values pack(const Color& c) { return {c.r, c.g, c.b, c.a}; }

CGRect unite(const CGRect& a, const CGRect& b) {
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
void Layer::setCornerRadius(double r) { changed([&] { cornerRadius_ = r; }); }
void Layer::setBorderWidth(double w) { changed([&] { borderWidth_ = w; }); }
void Layer::setBorderColor(const Color& c) { changed([&] { borderColor_ = c; }); }
void Layer::setShadowColor(const Color& c) { changed([&] { shadowColor_ = c; }); }
void Layer::setShadowOpacity(double o) { changed([&] { shadowOpacity_ = std::clamp(o, 0.0, 1.0); }); }
void Layer::setShadowOffset(CGSize o) { changed([&] { shadowOffset_ = o; }); }
void Layer::setShadowRadius(double r) { changed([&] { shadowRadius_ = r; }); }
double Layer::shadowReach() const {
  return 3 * shadowRadius_ + std::max(std::fabs(shadowOffset_.width), std::fabs(shadowOffset_.height)) + 1;
}
bool Layer::masksToBounds() const { return owner_.clipsToBounds(); }
void Layer::setMasksToBounds(bool m) { owner_.setClipsToBounds(m); }
void Layer::setContents(const Image& image) {
  changed([&] {
    contents_ = image;
    if (!image.isNull()) contentsScale_ = image.scale();
  });
}

// --- UIView

UIView::UIView(const CGRect& frame) { setFrame(frame); }

UIView::~UIView() {
  for (auto& v : subviews_) v->superview_ = nullptr;
}

uint64_t UIView::displayGeneration() { return gDisplayGeneration; }
void UIView::noteDisplayChange() { ++gDisplayGeneration; }

CGRect UIView::frame() const {
  CGRect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
  return transform_.applyToRect(local).offsetBy(center_.x, center_.y);
}

void UIView::setFrame(const CGRect& frame) {
  setCenter({frame.midX(), frame.midY()});
  setBounds({bounds_.origin, {frame.width(), frame.height()}});
}

void UIView::setBounds(const CGRect& bounds) {
  if (bounds == bounds_) return;
  CGSize old = bounds_.size;
  damageDrawn();
  ViewAnimation::capture(*this, Property::Bounds, pack(presentationBounds()), pack(bounds));
  bounds_ = bounds;
  damageDrawn();
  noteDisplayChange();
  if (old != bounds.size) boundsSizeChanged(old);
}

void UIView::boundsSizeChanged(CGSize) {
  contentDirty_ = true;
  layoutDirty_ = true;
}

void UIView::setCenter(CGPoint center) {
  if (center == center_ && !ViewAnimation::find(*this, Property::Center)) return;
  damageDrawn();
  ViewAnimation::capture(*this, Property::Center, pack(presentationCenter()), pack(center));
  center_ = center;
  damageDrawn();
  noteDisplayChange();
}

void UIView::setTransform(const CGAffineTransform& t) {
  // The same value again changes nothing drawn, unless it stops a move.
  if (t == transform_ && !ViewAnimation::find(*this, Property::Transform)) return;
  damageDrawn();
  ViewAnimation::capture(*this, Property::Transform, pack(presentationTransform()), pack(t));
  transform_ = t;
  damageDrawn();
  noteDisplayChange();
}

void UIView::setAlpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_ && !ViewAnimation::find(*this, Property::Alpha)) return;
  damageDrawn();
  ViewAnimation::capture(*this, Property::Alpha, pack(presentationAlpha()), pack(alpha));
  alpha_ = alpha;
  damageDrawn();
  noteDisplayChange();
}

void UIView::setBackgroundColor(const Color& c) {
  if (c == background_ && !ViewAnimation::find(*this, Property::Background)) return;
  damageOwn();
  ViewAnimation::capture(*this, Property::Background, pack(presentationBackgroundColor()), pack(c));
  background_ = c;
  damageOwn();
  noteDisplayChange();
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
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  std::shared_ptr<UIView> keep = view;  // removal below may drop the last owner
  UIWindow* oldWindow = view->window();
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t at = size_t(it - subviews_.begin());
    subviews_.erase(it);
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
  insertAt(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()));
}

void UIView::insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  insertAt(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it != subviews_.end()) insertAt(*it, subviews_.size());
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it != subviews_.end()) insertAt(*it, 0);
}

void UIView::removeFromSuperview() {
  UIView* parent = superview_;
  if (!parent) return;
  UIWindow* oldWindow = window();
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [&](auto& v) { return v.get() == this; });
  std::shared_ptr<UIView> keep = *it;  // lives until the hooks have run
  damageDrawn();
  parent->subviews_.erase(it);
  superview_ = nullptr;
  if (!parent->inLayout_) parent->layoutDirty_ = true;
  noteDisplayChange();
  didMoveToSuperview();
  if (oldWindow) notifyWindowChange(nullptr);
}

void UIView::notifyWindowChange(UIWindow* window) {
  didMoveToWindow();
  for (auto& v : subviews_) v->notifyWindowChange(window);
  (void)window;
}

bool UIView::isDescendantOfView(const UIView* view) const {
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

UIView* UIView::viewWithTag(int64_t tag) {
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
  return CGAffineTransform::makeTranslation(-bounds_.midX(), -bounds_.midY())
      .concat(transform_)
      .concat(CGAffineTransform::makeTranslation(center_.x, center_.y));
}

namespace {

// This view's coordinates to its root's (the root's own bounds coordinates).
CGAffineTransform toRoot(const UIView* v) {
  CGAffineTransform t;
  for (; v->superview(); v = v->superview()) t = t.concat(v->transformToSuperview());
  return t;
}

}  // namespace

CGPoint UIView::convertPointToView(CGPoint p, const UIView* view) const {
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
  if (hidden_ || !interaction_ || alpha_ < 0.01 || !pointInside(p)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    UIView* sub = it->get();
    CGPoint q = sub->transformToSuperview().inverted().apply(p);
    if (UIView* hit = sub->hitTest(q)) return hit;
  }
  return this;
}

// --- Damage

CGAffineTransform UIView::presentationToSuperview() const {
  CGRect b = presentationBounds();
  CGPoint c = presentationCenter();
  return CGAffineTransform::makeTranslation(-b.midX(), -b.midY())
      .concat(presentationTransform())
      .concat(CGAffineTransform::makeTranslation(c.x, c.y));
}

namespace {

bool unseen(const UIView& v) { return v.isHidden() || v.presentationAlpha() <= 0; }

// What the renderer draws of the view itself, in its own coordinates: its
// area, grown by the shadow's reach (the renderer's margin).
CGRect ownArea(UIView& v) {
  CGRect area{v.presentationBounds().origin, v.bounds().size};
  const Layer& layer = v.layer();
  if (layer.shadowOpacity() > 0 && !layer.shadowColor().isClear()) {
    area = area.insetBy(-layer.shadowReach(), -layer.shadowReach());
  }
  return area;
}

// The drawing of the view and its subviews; `toRoot` maps the view's
// coordinates into the root's.
CGRect subtreeArea(UIView& v, const CGAffineTransform& toRoot) {
  if (unseen(v)) return {};
  CGRect own = toRoot.applyToRect(ownArea(v));
  CGRect subs;
  for (const auto& sub : v.subviews()) {
    subs = unite(subs, subtreeArea(*sub, sub->presentationToSuperview().concat(toRoot)));
  }
  if (v.clipsToBounds() && !subs.isEmpty()) {
    subs = subs.intersection(toRoot.applyToRect({v.presentationBounds().origin, v.bounds().size}));
  }
  return unite(own, subs);
}

// Places `u` and its ancestors from the root down, without allocating (it
// runs at every change): `map` becomes u's map into the root, `clip` what
// u's clipping among them leave seen; false when one of them is hidden.
bool placeFromRoot(const UIView* u, CGAffineTransform& map, CGRect& clip, bool& clipped) {
  if (u == nullptr) return true;
  if (unseen(*u) || !placeFromRoot(u->superview(), map, clip, clipped)) return false;
  if (u->superview()) map = u->presentationToSuperview().concat(map);
  if (u->clipsToBounds()) {
    CGRect area = map.applyToRect({u->presentationBounds().origin, u->bounds().size});
    clip = clipped ? clip.intersection(area) : area;
    clipped = true;
  }
  return true;
}

// Where the view's ancestors let it be seen, and its map into the root;
// false when an ancestor hides it. Each ancestor's map is built once.
bool placeInRoot(const UIView& v, CGAffineTransform& toRoot, CGRect& clip, bool& clipped) {
  CGAffineTransform map;  // of v's superview into the root
  clipped = false;
  if (!placeFromRoot(v.superview(), map, clip, clipped)) return false;
  toRoot = v.superview() ? v.presentationToSuperview().concat(map) : CGAffineTransform{};
  return true;
}

}  // namespace

CGRect UIView::drawnExtent() const {
  CGAffineTransform toRoot;
  CGRect clip;
  bool clipped = false;
  if (!placeInRoot(*this, toRoot, clip, clipped)) return {};
  CGRect r = subtreeArea(const_cast<UIView&>(*this), toRoot);
  return clipped ? r.intersection(clip) : r;
}

CGRect UIView::ownDrawnExtent() const {
  CGAffineTransform toRoot;
  CGRect clip;
  bool clipped = false;
  if (unseen(*this) || !placeInRoot(*this, toRoot, clip, clipped)) return {};
  CGRect r = toRoot.applyToRect(ownArea(const_cast<UIView&>(*this)));
  return clipped ? r.intersection(clip) : r;
}

UIView* UIView::root() {
  UIView* r = this;
  while (r->superview_) r = r->superview_;
  return r;
}

void UIView::addDamage(const CGRect& inRoot) {
  if (inRoot.isEmpty()) return;
  auto& d = root()->damage_;
  for (const CGRect& r : d) {
    if (r.intersection(inRoot) == inRoot) return;  // already inside
  }
  if (d.size() >= kMaxDamageRects) {
    CGRect all = inRoot;
    for (const CGRect& r : d) all = unite(all, r);
    d.assign(1, all);
    return;
  }
  d.push_back(inRoot);
}

void UIView::damageDrawn() { addDamage(drawnExtent()); }

void UIView::damageOwn() { addDamage(ownDrawnExtent()); }

void UIView::damageAnimations() {
  const double now = hostTimeSeconds();
  if (!animations_.empty()) {
    std::vector<double> values;
    CGRect b = presentationBounds();
    CGPoint c = presentationCenter();
    CGAffineTransform t = presentationTransform();
    Color bg = presentationBackgroundColor();
    values = {b.origin.x, b.origin.y, b.size.width, b.size.height, c.x, c.y, t.a, t.b, t.c, t.d, t.tx, t.ty,
              presentationAlpha(), bg.r, bg.g, bg.b, bg.a};
    if (values != backing_.animatedValues) {
      addDamage(backing_.animatedExtent);
      backing_.animatedExtent = drawnExtent();
      addDamage(backing_.animatedExtent);
      backing_.animatedValues = std::move(values);
    }
    // Ended animations have handed over to the model values, which are
    // drawn now; the next move starts from here.
    ViewAnimation::prune(*this, now);
    if (animations_.empty()) backing_.animatedValues.clear(), backing_.animatedExtent = {};
  }
  for (size_t i = 0; i < subviews_.size(); ++i) subviews_[i]->damageAnimations();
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
  noteDisplayChange();
}

void UIView::layoutIfNeeded() {
  if (layoutDirty_) {
    layoutDirty_ = false;
    inLayout_ = true;
    layoutSubviews();
    inLayout_ = false;
  }
  for (size_t i = 0; i < subviews_.size(); ++i) {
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
  if (g->view() && g->view() != this) g->view()->removeGestureRecognizer(g.get());
  gestures_.push_back(g);
  g->attach(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* g) {
  auto it = std::find_if(gestures_.begin(), gestures_.end(), [&](auto& x) { return x.get() == g; });
  if (it == gestures_.end()) return;
  (*it)->attach(nullptr);
  gestures_.erase(it);
}

UIResponder* UIView::nextResponder() const {
  if (controller_) return controller_;
  return superview_;
}

}  // namespace plat
