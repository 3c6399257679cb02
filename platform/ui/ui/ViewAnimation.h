#pragma once
// One animated property of one view (the UI layer's own files only).

#include <array>
#include <memory>

#include "ui/UIView.h"

namespace plat {

struct AnimationGroup;

struct ViewAnimation {
  enum class Property { Center, Bounds, Transform, Alpha, Background };
  using Values = std::array<double, 6>;

  Property property;
  Values from{}, to{};
  // Timing and curve come from the group, which may still be told them
  // until it is committed.
  std::shared_ptr<AnimationGroup> group;

  // Records a change of the view's property: animated when an animation is
  // being collected, else it ends any animation of that property.
  static void capture(UIView& view, Property property, const Values& before, const Values& after);
  // Whether capture would animate this change now.
  static bool animates(const Values& before, const Values& after);
  // The drawn value of the property, or null when it does not animate now.
  static const ViewAnimation* find(const UIView& view, Property property);
  Values valueAt(double now) const;
  // Host seconds when the value reaches its end.
  double endTime() const;
  // Forgets animations of the view that have run their course.
  static void prune(UIView& view, double now);
};

}  // namespace plat
