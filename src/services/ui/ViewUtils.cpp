/*
 * Moves and sizes views, searches the view tree and builds views from factories found by name. The
 * frame and bounds setters copy the rectangle, change part of it and write it back. Predicate
 * searches go down through one recursive walk or up along the superviews. The layouts are
 * process-wide state: registerLayout fills it, instanceWithNibName reads it through a cache, and
 * loadContentsWithNibName attaches the result to a view.
 */
#include "services/ui/ViewUtils.h"

#include <map>
#include <optional>
#include <utility>

#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "ui/Transition.h"
#include "ui/UIViewController.h"

using plat::CGPoint;
using plat::CGRect;
using plat::CGSize;
using View = plat::UIView;

namespace {

// setFrame runs once, after change returns, so a setter that alters two values never gives the
// view a frame with only one of them changed.
void withFrame(View& v, const std::function<void(CGRect&)>& change) {
  CGRect f = v.frame();
  change(f);
  v.setFrame(f);
}

void withBounds(View& v, const std::function<void(CGRect&)>& change) {
  CGRect b = v.bounds();
  change(b);
  v.setBounds(b);
}

// Appends matches in pre-order. With firstOnly, out must start empty: the loop takes any entry as
// the sign to unwind, so a leftover one would end the search after the first subview. The pointers
// are borrowed from the tree.
void collect(View& v, const ViewUtils::Predicate& p, std::vector<View*>& out, bool firstOnly) {
  if (p(v)) {
    out.push_back(&v);
    if (firstOnly) return;
  }
  for (const auto& sub : v.subviews()) {
    collect(*sub, p, out, firstOnly);
    if (firstOnly && !out.empty()) return;
  }
}

// The registry of layouts, and what each name looked up turned into.
struct Layouts {
  std::map<std::string, ViewUtils::Factory> registered;
  // Three states: no entry means not looked up yet, an empty optional means looked up but not
  // registered, and a value is a copy of the registered factory.
  std::map<std::string, std::optional<ViewUtils::Factory>> remembered;
  size_t lookups = 0;
};

Layouts& layouts() {
  // Never deleted, so code that runs during static destruction can still use it.
  static auto* l = new Layouts;  // process-wide, like the bundle
  return *l;
}

// An empty identifier stands for the main bundle, so a layout registered that way is also found
// under the main bundle's own identifier. Bundle "a.b" and name "Panel" give "a.b.Panel".
std::string layoutKey(const std::string& bundleIdentifier, const std::string& name) {
  return (bundleIdentifier.empty() ? plat::Bundle::mainBundle().bundleIdentifier() : bundleIdentifier) + "." + name;
}

}  // namespace

void ViewUtils::setOrigin(View& v, CGPoint p) {
  withFrame(v, [&](CGRect& f) { f.origin = p; });
}
void ViewUtils::setSize(View& v, CGSize s) {
  withFrame(v, [&](CGRect& f) { f.size = s; });
}
void ViewUtils::setLeft(View& v, double left) {
  withFrame(v, [&](CGRect& f) { f.origin.x = left; });
}
void ViewUtils::setTop(View& v, double top) {
  withFrame(v, [&](CGRect& f) { f.origin.y = top; });
}
void ViewUtils::setRight(View& v, double right) {
  // Moves the view and keeps its width: right 100 on a view 40 wide puts the left edge at 60.
  withFrame(v, [&](CGRect& f) { f.origin.x = right - f.size.width; });
}
void ViewUtils::setBottom(View& v, double bottom) {
  withFrame(v, [&](CGRect& f) { f.origin.y = bottom - f.size.height; });
}
void ViewUtils::setWidth(View& v, double width) {
  // The origin stays, so it is the right edge that moves.
  withFrame(v, [&](CGRect& f) { f.size.width = width; });
}
void ViewUtils::setHeight(View& v, double height) {
  withFrame(v, [&](CGRect& f) { f.size.height = height; });
}
void ViewUtils::setX(View& v, double x) { v.setCenter({x, v.center().y}); }
void ViewUtils::setY(View& v, double y) { v.setCenter({v.center().x, y}); }
void ViewUtils::setBoundsSize(View& v, CGSize s) {
  withBounds(v, [&](CGRect& b) { b.size = s; });
}
void ViewUtils::setBoundsWidth(View& v, double w) {
  withBounds(v, [&](CGRect& b) { b.size.width = w; });
}
void ViewUtils::setBoundsHeight(View& v, double h) {
  withBounds(v, [&](CGRect& b) { b.size.height = h; });
}
void ViewUtils::setLeftRight(View& v, double left, double right) {
  withFrame(v, [&](CGRect& f) { f.origin.x = left, f.size.width = right - left; });
}
void ViewUtils::setWidthRight(View& v, double width, double right) {
  // The old width plays no part: width 30 and right 100 put the left edge at 70.
  withFrame(v, [&](CGRect& f) { f.origin.x = right - width, f.size.width = width; });
}
void ViewUtils::setTopBottom(View& v, double top, double bottom) {
  withFrame(v, [&](CGRect& f) { f.origin.y = top, f.size.height = bottom - top; });
}
void ViewUtils::setHeightBottom(View& v, double height, double bottom) {
  withFrame(v, [&](CGRect& f) { f.origin.y = bottom - height, f.size.height = height; });
}

View* ViewUtils::viewMatchingPredicate(View& v, const Predicate& p) {
  std::vector<View*> found;
  collect(v, p, found, true);
  return found.empty() ? nullptr : found.front();
}

std::vector<View*> ViewUtils::viewsMatchingPredicate(View& v, const Predicate& p) {
  std::vector<View*> found;
  collect(v, p, found, false);
  return found;
}

std::vector<View*> ViewUtils::viewsWithTag(View& v, int64_t tag) {
  return viewsMatchingPredicate(v, [tag](const View& w) { return w.tag() == tag; });
}

View* ViewUtils::firstSuperviewMatchingPredicate(View& v, const Predicate& p) {
  for (View* w = &v; w; w = w->superview()) {
    if (p(*w)) return w;
  }
  return nullptr;
}

View* ViewUtils::firstSuperviewWithTag(View& v, int64_t tag) {
  return firstSuperviewMatchingPredicate(v, [tag](const View& w) { return w.tag() == tag; });
}

bool ViewUtils::isSuperviewOfView(const View& v, const View& other) {
  // Climbing from v costs only its depth in the tree; searching down from other could visit a
  // whole subtree.
  for (const View* w = &v; w; w = w->superview()) {
    if (w == &other) return true;
  }
  return false;
}

plat::UIViewController* ViewUtils::firstViewController(const View& v) {
  for (plat::UIResponder* r = v.nextResponder(); r; r = r->nextResponder()) {
    if (auto* controller = dynamic_cast<plat::UIViewController*>(r)) return controller;
  }
  return nullptr;
}

void ViewUtils::registerLayout(const std::string& bundleIdentifier, const std::string& name, Factory factory) {
  const std::string key = layoutKey(bundleIdentifier, name);
  layouts().registered[key] = std::move(factory);
  // An earlier lookup may have remembered a miss or the previous factory; without this the new
  // registration would stay unseen.
  layouts().remembered.erase(key);
}

std::shared_ptr<View> ViewUtils::instanceWithNibName(const std::string& name, const std::string& bundleIdentifier,
                                                     void* owner, const Factory& plainInstance) {
  Layouts& l = layouts();
  const std::string key = layoutKey(bundleIdentifier, name);
  auto it = l.remembered.find(key);
  if (it == l.remembered.end()) {
    // Counts only names not yet remembered: two calls for one name add 1, or 2 when registerLayout
    // ran in between.
    ++l.lookups;
    auto found = l.registered.find(key);
    it = l.remembered
             .emplace(key, found == l.registered.end() ? std::nullopt : std::optional<Factory>(found->second))
             .first;
  }
  // The factory may load further layouts itself, since inserting into a std::map leaves this
  // iterator valid.
  if (it->second) return (*it->second)(owner);
  return plainInstance ? plainInstance(owner) : nullptr;
}

void ViewUtils::loadContentsWithNibName(View& v, const std::string& name, const std::string& bundleIdentifier) {
  // Asked of the plain view class: without a layout there is nothing to add
  // but an empty view.
  std::shared_ptr<View> loaded = instanceWithNibName<View>(name, bundleIdentifier, &v);
  if (!loaded) return;
  // Both sides must be 0 for the view to adopt the layout's size; a view 0 wide and 20 high takes
  // the other branch.
  if (v.frame().size.width == 0 && v.frame().size.height == 0) {
    setSize(v, loaded->frame().size);
  } else {
    // The target starts at 0,0, not at the view's own origin: a view with bounds 100 by 50 gives
    // the layout the frame 0, 0, 100, 50 wherever the view sits.
    loaded->setFrame(contentBounds(v));
  }
  v.addSubview(loaded);
}

size_t ViewUtils::layoutLookups() { return layouts().lookups; }

void ViewUtils::resetLayouts() {
  layouts().registered.clear();
  layouts().remembered.clear();
  layouts().lookups = 0;
}

void ViewUtils::removeAllSubviews(View& v) {
  // A copy, because each removal changes the list being walked. Its shared pointers also keep
  // every subview alive until the loop is over.
  const std::vector<std::shared_ptr<View>> subviews = v.subviews();
  for (const auto& sub : subviews) sub->removeFromSuperview();
}

void ViewUtils::crossfadeWithDuration(View& v, double duration, std::function<void()> completion) {
  plat::crossFade(v, duration);
  // The completion follows a timer of the same length, not a signal from the transition, and
  // nothing here keeps the view alive until then.
  if (completion) plat::RunLoop::main().performAfterDelay(duration, nullptr, std::move(completion));
}
