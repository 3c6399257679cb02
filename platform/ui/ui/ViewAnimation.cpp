/*
 * Animates view properties by keeping a start and an end value for each change and blending them
 * for whatever time is asked. An animation block or a begin call opens a group on a stack, capture
 * ties each change to the innermost group, and commitGroup takes that group off and sets a timer
 * for its completion. Animations share their group, so timing set late in a block still reaches
 * changes recorded earlier. The stack and the on/off switch are process-wide.
 */
#include "ui/ViewAnimation.h"

#include <algorithm>
#include <cmath>

#include "foundation/Timer.h"
#include "sys/HostTime.h"

namespace plat {

// The settings of one animation block or begin/commit pair and the views'
// animations it started.
struct AnimationGroup {
  double duration = 0.2;
  double delay = 0;
  AnimationCurve curve = AnimationCurve::EaseInOut;
  double begun = 0;  // host seconds
  bool finished = true;
  std::function<void(bool)> completion;
};

namespace {

struct Collector {
  std::vector<std::shared_ptr<AnimationGroup>> open;  // innermost last
  bool enabled = true;
  // Groups committed whose timer has not fired yet; open groups are not counted.
  size_t inFlight = 0;
};

Collector& collector() {
  static Collector c;
  return c;
}

// Each curve maps 0 to 0 and 1 to 1. At t = 0.25 EaseIn gives 0.0625, EaseOut 0.4375 and EaseInOut
// 0.15625.
double ease(AnimationCurve curve, double t) {
  switch (curve) {
    case AnimationCurve::Linear: return t;
    case AnimationCurve::EaseIn: return t * t;
    case AnimationCurve::EaseOut: return t * (2 - t);
    case AnimationCurve::EaseInOut: return t * t * (3 - 2 * t);
  }
  return t;
}

std::shared_ptr<AnimationGroup> openGroup(double duration, double delay, AnimationCurve curve) {
  auto g = std::make_shared<AnimationGroup>();
  g->duration = std::max(0.0, duration);
  g->delay = std::max(0.0, delay);
  g->curve = curve;
  // The span counts from here, not from the commit.
  g->begun = hostTimeSeconds();
  collector().open.push_back(g);
  return g;
}

// Closes the innermost group and calls its completion when its time is up,
// on the run loop's clock (on the next turn for an empty span).
void commitGroup() {
  Collector& c = collector();
  if (c.open.empty()) return;
  std::shared_ptr<AnimationGroup> g = c.open.back();
  c.open.pop_back();
  ++c.inFlight;
  // For a group begun at 100 s with delay 0.5 and duration 0.2, a commit at 100.1 s leaves 0.6 s
  // to wait.
  double end = g->begun + g->delay + g->duration;
  Timer::schedule(std::max(0.0, end - hostTimeSeconds()), false, [g](Timer&) {
    --collector().inFlight;
    UIView::noteDisplayChange();  // the final frame shows the settled values
    if (g->completion) {
      // Moved out so that the callback and what it holds go once it has run, even if a view still
      // holds the group.
      auto completion = std::move(g->completion);
      completion(g->finished);
    }
  });
}

}  // namespace

void ViewAnimation::capture(UIView& view, Property property, const Values& before, const Values& after) {
  double now = hostTimeSeconds();
  // Drops animations already over, so that replacing one of them does not mark its group
  // unfinished.
  prune(view, now);
  auto& list = view.animations_;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& a) { return a->property == property; });
  if (it != list.end()) {
    (*it)->group->finished = false;
    list.erase(it);
  }
  Collector& c = collector();
  // The property's earlier animation is gone by now, so a change made outside a group, or with
  // animations off, still ends it.
  if (c.open.empty() || !c.enabled) return;
  const std::shared_ptr<AnimationGroup>& g = c.open.back();
  if (before == after) return;
  auto a = std::make_unique<ViewAnimation>();
  a->property = property;
  a->from = before;
  a->to = after;
  a->group = g;
  list.push_back(std::move(a));
}

bool ViewAnimation::animates(const Values& before, const Values& after) {
  const Collector& c = collector();
  return !c.open.empty() && c.enabled && before != after;
}

double ViewAnimation::endTime() const { return group->begun + group->delay + group->duration; }

const ViewAnimation* ViewAnimation::find(const UIView& view, Property property) {
  // capture leaves at most one animation per property. The list owns it, so the pointer dies when
  // a later capture or prune removes it.
  for (auto& a : view.animations_) {
    if (a->property == property) return a.get();
  }
  return nullptr;
}

ViewAnimation::Values ViewAnimation::valueAt(double now) const {
  double start = group->begun + group->delay;
  // A zero duration goes straight to the end value without dividing. During the delay t is
  // negative, which gives the start value.
  double t = group->duration > 0 ? (now - start) / group->duration : 1;
  if (t >= 1) return to;
  if (t <= 0) return from;
  double k = ease(group->curve, t);
  Values v;
  for (size_t i = 0; i < v.size(); ++i) v[i] = from[i] + (to[i] - from[i]) * k;
  return v;
}

void ViewAnimation::prune(UIView& view, double now) {
  auto& list = view.animations_;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](auto& a) { return now >= a->endTime(); }),
             list.end());
}

// --- UIView's animation calls

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, AnimationCurve::EaseInOut, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, AnimationCurve curve,
                                 const std::function<void()>& animations, std::function<void(bool)> completion) {
  auto g = openGroup(duration, delay, curve);
  g->completion = std::move(completion);
  if (animations) animations();
  // Closes the innermost group, so the callback must commit whatever it began itself.
  commitGroup();
}

void UIView::beginAnimations(std::string) { openGroup(0.2, 0, AnimationCurve::EaseInOut); }

void UIView::setAnimationDuration(double seconds) {
  if (!collector().open.empty()) collector().open.back()->duration = std::max(0.0, seconds);
}

void UIView::setAnimationDelay(double seconds) {
  if (!collector().open.empty()) collector().open.back()->delay = std::max(0.0, seconds);
}

void UIView::setAnimationCurve(AnimationCurve curve) {
  if (!collector().open.empty()) collector().open.back()->curve = curve;
}

void UIView::setAnimationDidStop(std::function<void(bool)> didStop) {
  if (!collector().open.empty()) collector().open.back()->completion = std::move(didStop);
}

void UIView::commitAnimations() { commitGroup(); }

// While off, groups still open, commit and run their completions; only the recording of changes
// stops.
void UIView::setAnimationsEnabled(bool enabled) { collector().enabled = enabled; }
bool UIView::areAnimationsEnabled() { return collector().enabled; }
size_t UIView::animationsInFlight() { return collector().inFlight; }

}  // namespace plat
