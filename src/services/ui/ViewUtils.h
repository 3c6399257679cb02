#pragma once
// Frame accessors, searches through the view tree, layouts by name and a
// cross-fade, for every view. New screens use these rather than helpers of
// their own. Main thread only.
//
// `x` and `y` are the view's centre; `left`, `top`, `right`, `bottom`,
// `width` and `height` are frame values. Every setter changes only what its
// name says and keeps the rest of the frame.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Geometry.h"
#include "ui/UIView.h"

namespace plat {
class UIViewController;
}

class ViewUtils {
 public:
  using View = plat::UIView;
  using Predicate = std::function<bool(const View&)>;

  // Geometry.
  static plat::CGPoint origin(const View& v) { return v.frame().origin; }
  static void setOrigin(View& v, plat::CGPoint p);
  static plat::CGSize size(const View& v) { return v.frame().size; }
  static void setSize(View& v, plat::CGSize s);
  static double left(const View& v) { return v.frame().minX(); }
  static void setLeft(View& v, double left);
  static double top(const View& v) { return v.frame().minY(); }
  static void setTop(View& v, double top);
  static double right(const View& v) { return left(v) + width(v); }
  static void setRight(View& v, double right);
  static double bottom(const View& v) { return top(v) + height(v); }
  static void setBottom(View& v, double bottom);
  static double width(const View& v) { return v.frame().width(); }
  static void setWidth(View& v, double width);
  static double height(const View& v) { return v.frame().height(); }
  static void setHeight(View& v, double height);
  static double x(const View& v) { return v.center().x; }
  static void setX(View& v, double x);
  static double y(const View& v) { return v.center().y; }
  static void setY(View& v, double y);
  static plat::CGSize boundsSize(const View& v) { return v.bounds().size; }
  static void setBoundsSize(View& v, plat::CGSize s);
  static double boundsWidth(const View& v) { return v.bounds().width(); }
  static void setBoundsWidth(View& v, double w);
  static double boundsHeight(const View& v) { return v.bounds().height(); }
  static void setBoundsHeight(View& v, double h);
  static plat::CGRect contentBounds(const View& v) { return {0, 0, boundsWidth(v), boundsHeight(v)}; }
  static plat::CGPoint contentCenter(const View& v) { return {boundsWidth(v) / 2, boundsHeight(v) / 2}; }
  // Two frame values at once; the other two stay.
  static void setLeftRight(View& v, double left, double right);
  static void setWidthRight(View& v, double width, double right);
  static void setTopBottom(View& v, double top, double bottom);
  static void setHeightBottom(View& v, double height, double bottom);

  // Searching down: the view itself first, then depth first, each view
  // before its subviews, subviews in order.
  static View* viewMatchingPredicate(View& v, const Predicate& p);
  static std::vector<View*> viewsMatchingPredicate(View& v, const Predicate& p);
  static std::vector<View*> viewsWithTag(View& v, int64_t tag);
  template <class T>
  static T* viewOfClass(View& v) {
    return dynamic_cast<T*>(viewMatchingPredicate(v, isKind<T>));
  }
  template <class T>
  static T* viewWithTagOfClass(View& v, int64_t tag) {
    return dynamic_cast<T*>(
        viewMatchingPredicate(v, [tag](const View& w) { return w.tag() == tag && isKind<T>(w); }));
  }
  template <class T>
  static std::vector<T*> viewsOfClass(View& v) {
    return cast<T>(viewsMatchingPredicate(v, isKind<T>));
  }
  template <class T>
  static std::vector<T*> viewsWithTagOfClass(View& v, int64_t tag) {
    return cast<T>(viewsMatchingPredicate(v, [tag](const View& w) { return w.tag() == tag && isKind<T>(w); }));
  }

  // Searching up: the view itself first, then its superviews to the top.
  static View* firstSuperviewMatchingPredicate(View& v, const Predicate& p);
  static View* firstSuperviewWithTag(View& v, int64_t tag);
  template <class T>
  static T* firstSuperviewOfClass(View& v) {
    return dynamic_cast<T*>(firstSuperviewMatchingPredicate(v, isKind<T>));
  }
  template <class T>
  static T* firstSuperviewWithTagOfClass(View& v, int64_t tag) {
    return dynamic_cast<T*>(
        firstSuperviewMatchingPredicate(v, [tag](const View& w) { return w.tag() == tag && isKind<T>(w); }));
  }
  static bool viewOrAnySuperviewMatchesPredicate(View& v, const Predicate& p) {
    return firstSuperviewMatchingPredicate(v, p) != nullptr;
  }
  template <class T>
  static bool viewOrAnySuperviewIsKindOfClass(View& v) {
    return firstSuperviewOfClass<T>(v) != nullptr;
  }
  // Whether `other` is `v` or one of its superviews.
  static bool isSuperviewOfView(const View& v, const View& other);
  // Whether `v` is `other` or one of its superviews, as the original asks.
  static bool isSubviewOfView(const View& v, const View& other) { return isSuperviewOfView(other, v); }
  // The first view controller along the responder chain after the view.
  static plat::UIViewController* firstViewController(const View& v);

  // Layouts by name. A layout is a factory registered under "bundle id.name"
  // (screens register theirs at start-up); a name looked up is remembered,
  // found or missing, so the registry is consulted once per name. Without
  // a layout the default factory (a plain instance of the asked-for class)
  // answers.
  using Factory = std::function<std::shared_ptr<View>(void* owner)>;
  static void registerLayout(const std::string& bundleIdentifier, const std::string& name, Factory factory);
  static std::shared_ptr<View> instanceWithNibName(const std::string& name, const std::string& bundleIdentifier,
                                                   void* owner, const Factory& plainInstance);
  template <class T>
  static std::shared_ptr<View> instanceWithNibName(const std::string& name, const std::string& bundleIdentifier = {},
                                                   void* owner = nullptr) {
    return instanceWithNibName(name, bundleIdentifier, owner, [](void*) { return std::make_shared<T>(); });
  }
  // Loads the named layout with the view as owner and adds it as the last
  // subview: a view of no size takes the layout's size, any other stretches
  // the layout over its content bounds.
  static void loadContentsWithNibName(View& v, const std::string& name, const std::string& bundleIdentifier = {});
  // How often the registry itself was consulted (tests).
  static size_t layoutLookups();
  // Forgets the remembered lookups and the registry (tests).
  static void resetLayouts();

  static void removeAllSubviews(View& v);
  // Changes made to the view from now on in this turn of the run loop
  // cross-fade from its present look over `duration`; the completion runs on
  // the main run loop `duration` later.
  static void crossfadeWithDuration(View& v, double duration, std::function<void()> completion = {});

 private:
  template <class T>
  static bool isKind(const View& w) {
    return dynamic_cast<const T*>(&w) != nullptr;
  }
  template <class T>
  static std::vector<T*> cast(const std::vector<View*>& views) {
    std::vector<T*> out;
    for (View* v : views) out.push_back(dynamic_cast<T*>(v));
    return out;
  }
};
