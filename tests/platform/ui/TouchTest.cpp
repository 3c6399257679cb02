/*
 * Plays scripted touches into a window and checks which control actions and gesture recognisers
 * answer them. Callbacks append to local lists or set flags, which the tests compare after a tap,
 * a drag or a timed hold. Several tests put two recognisers, or a recogniser and a button, under
 * the same finger to show which of them gets the touch. Where touches follow each other in one
 * test, a pause of a second often keeps them from being taken together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/UITestSupport.h"
#include "ui/UIButton.h"
#include "ui/UIGestureRecognizer.h"

namespace plat {
namespace {

using TouchTest = uitest::UITest;

TEST_F(TouchTest, ButtonSendsTheActionsOfItsTouchAndTracksHighlight) {
  auto button = std::make_shared<UIButton>(CGRect{100, 100, 100, 40});
  window->addSubview(button);
  std::vector<std::string> events;
  // Its value is not used: the address names the target, so that `removeTarget` can find the
  // actions again.
  int me = 0;
  button->addTarget(&me, [&](UIControl&) { events.push_back("down"); }, kControlEventTouchDown);
  button->addTarget(&me, [&](UIControl&) { events.push_back("up-in"); }, kControlEventTouchUpInside);
  button->addTarget(&me, [&](UIControl&) { events.push_back("up-out"); }, kControlEventTouchUpOutside);
  button->addTarget(&me, [&](UIControl&) { events.push_back("exit"); }, kControlEventTouchDragExit);

  window->touchDown({150, 120});
  EXPECT_TRUE(button->isHighlighted());
  window->touchUp({150, 120});
  EXPECT_FALSE(button->isHighlighted());
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up-in"}));

  events.clear();
  run(1);
  // The button spans y 100 to 140, so the finger leaves it on the way to 300 and lifts outside:
  // one exit, then up-outside in place of up-inside.
  drag({150, 120}, {150, 300});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "exit", "up-out"}));

  events.clear();
  button->setEnabled(false);
  tap({150, 120});
  EXPECT_TRUE(events.empty());
  button->setEnabled(true);
  // Takes away the action for touch-down alone; the same target's action for up-inside still
  // answers the next tap.
  button->removeTarget(&me, kControlEventTouchDown);
  tap({150, 120});
  EXPECT_EQ(events, (std::vector<std::string>{"up-in"}));
}

TEST_F(TouchTest, ButtonTitlesFallBackToTheNormalState) {
  UIButton b;
  b.setTitle("Play");
  b.setTitle("Stop", kControlStateSelected);
  EXPECT_EQ(b.currentTitle(), "Play");
  b.setSelected(true);
  EXPECT_EQ(b.currentTitle(), "Stop");
  // No title was set for the two states together or for highlighted alone, yet the result is the
  // selected title and not the normal one.
  b.setHighlighted(true);  // highlighted and selected: the selected title
  EXPECT_EQ(b.currentTitle(), "Stop");
  EXPECT_EQ(b.titleForState(kControlStateDisabled), "Play");

  // The title's font sizes the button and is kept in every state.
  const double bold15 = b.sizeThatFits({}).width;
  b.setTitleFont({"Hero", 30, false});
  EXPECT_EQ(b.titleFont(), (Font{"Hero", 30, false}));
  EXPECT_GT(b.sizeThatFits({}).width, bold15 * 1.5);
}

TEST_F(TouchTest, TapDoubleTapAndLongPress) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  window->addSubview(v);
  auto single = std::make_shared<UITapGestureRecognizer>();
  auto twice = std::make_shared<UITapGestureRecognizer>();
  twice->setNumberOfTapsRequired(2);
  auto press = std::make_shared<UILongPressGestureRecognizer>();
  std::vector<std::string> seen;
  single->addTarget(this, [&](UIGestureRecognizer&) { seen.push_back("tap"); });
  twice->addTarget(this, [&](UIGestureRecognizer&) { seen.push_back("double"); });
  press->addTarget(this, [&](UIGestureRecognizer& g) {
    // Adds the time of the press in whole milliseconds, rounded by the 0.5, so that the text can
    // be compared exactly.
    if (g.state() == GestureState::Began) seen.push_back("press@" + std::to_string(int(elapsed() * 1000 + 0.5)));
    if (g.state() == GestureState::Ended) seen.push_back("released");
  });
  v->addGestureRecognizer(single);
  v->addGestureRecognizer(twice);
  v->addGestureRecognizer(press);

  tap({50, 50});
  run(0.1);
  // The single-tap recogniser answers the first tap at once, without waiting to see whether a
  // second follows, and stays silent for the second, which goes to the double tap. Hence two
  // entries and not three.
  tap({52, 50});  // a second tap soon after, close by
  EXPECT_EQ(seen, (std::vector<std::string>{"tap", "double"}));

  seen.clear();
  run(1);
  double start = elapsed();
  window->touchDown({50, 50});
  // The hold is split around the half second: nothing at 0.49 s, the press at 0.50 s, while the
  // finger is still down.
  run(0.49);
  EXPECT_TRUE(seen.empty());
  run(0.01);
  window->touchUp({50, 50});
  ASSERT_EQ(seen.size(), 2u);
  // Built with the same rounding as in the callback. If the touch began at 2.2 s, both sides read
  // press@2700.
  EXPECT_EQ(seen[0], "press@" + std::to_string(int((start + 0.5) * 1000 + 0.5)));
  EXPECT_EQ(seen[1], "released");  // and no tap: the press won the touch

  seen.clear();
  run(1);
  window->touchDown({50, 50});
  window->touchMove({50, 80});  // wandered: neither a press nor a tap
  // Longer than the half second a press needs, so it is the 30 points of movement that rule the
  // press out.
  run(1);
  window->touchUp({50, 80});
  EXPECT_TRUE(seen.empty());
}

TEST_F(TouchTest, PanTranslatesAndCancelsTheTouchedControl) {
  auto button = std::make_shared<UIButton>(CGRect{0, 0, 320, 480});
  window->addSubview(button);
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  std::vector<GestureState> states;
  CGPoint last;
  pan->addTarget(this, [&](UIGestureRecognizer& g) {
    states.push_back(g.state());
    // Overwritten at each call, so after the drag it holds the translation at the end: 160 - 100
    // and 140 - 100. The distance covered before the pan began is therefore included.
    last = pan->translationInView(button.get());
  });
  button->addGestureRecognizer(pan);
  bool cancelled = false, upInside = false;
  button->addTarget(this, [&](UIControl&) { cancelled = true; }, kControlEventTouchCancel);
  button->addTarget(this, [&](UIControl&) { upInside = true; }, kControlEventTouchUpInside);

  drag({100, 100}, {160, 140}, 4);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), GestureState::Began);
  EXPECT_EQ(states.back(), GestureState::Ended);
  EXPECT_EQ(last, (CGPoint{60, 40}));
  // The finger lifts inside the button, which fills the screen, but the pan took the touch over,
  // so the button hears a cancel and no up-inside.
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(upInside);
  EXPECT_EQ(pan->state(), GestureState::Possible);  // ready for the next touch

  // Small movements stay a touch of the button.
  cancelled = false;
  // Five points are too few to start the pan, so the button keeps the touch. `upInside` is still
  // false from the first drag, which makes the check below count.
  drag({100, 100}, {105, 100}, 2);
  EXPECT_TRUE(upInside);
  EXPECT_FALSE(cancelled);
}

TEST_F(TouchTest, SwipeRecognisesOnlyItsDirections) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  window->addSubview(v);
  auto swipe = std::make_shared<UISwipeGestureRecognizer>();
  // Directions are bits and can be combined; the cases below go to both of these and to one that
  // is left out.
  swipe->setDirection(UISwipeGestureRecognizer::Left | UISwipeGestureRecognizer::Down);
  int count = 0;
  swipe->addTarget(this, [&](UIGestureRecognizer&) { ++count; });
  v->addGestureRecognizer(swipe);
  struct Case {
    CGPoint from, to;
    int steps;
    double stepTime;
    int recognised;
  };
  // The good swipes cover 100 points in four steps of 0.02 s, about 0.08 s, and the first drifts
  // 10 points sideways without harm. The short one covers 30 points in the same time; the slow one
  // takes four steps of 0.3 s, 1.2 s in all.
  for (const Case& c : {Case{{200, 200}, {100, 210}, 4, 0.02, 1},   // left
                        Case{{200, 200}, {200, 300}, 4, 0.02, 1},   // down
                        Case{{100, 200}, {200, 200}, 4, 0.02, 0},   // right: not asked for
                        Case{{200, 200}, {170, 200}, 4, 0.02, 0},   // too short
                        Case{{200, 200}, {100, 200}, 4, 0.3, 0}}) { // too slow
    count = 0;
    run(1);
    drag(c.from, c.to, c.steps, c.stepTime);
    EXPECT_EQ(count, c.recognised) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
  }
}

// A recogniser that records the touch counts of the events it sees.
class CountingPan : public UIPanGestureRecognizer {
 public:
  void touchesBegan(const UITouch& touch) override {
    // Noted before the base class handles the touch, so the count is the one the event arrived
    // with.
    counts.push_back(numberOfTouchesInEvent());
    UIPanGestureRecognizer::touchesBegan(touch);
  }
  std::vector<int> counts;
};

// Says yes to whichever pair it is asked about.
struct Together : UIGestureRecognizerDelegate {
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&,
                                                                           UIGestureRecognizer&) override {
    return true;
  }
};

TEST_F(TouchTest, ADelegateLetsTwoRecognisersRecogniseTogether) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  window->addSubview(v);
  auto inner = std::make_shared<UIPanGestureRecognizer>();
  auto outer = std::make_shared<UIPanGestureRecognizer>();
  std::vector<std::string> began;
  inner->addTarget(this, [&](UIGestureRecognizer& g) {
    if (g.state() == GestureState::Began) began.push_back("inner");
  });
  outer->addTarget(this, [&](UIGestureRecognizer& g) {
    if (g.state() == GestureState::Began) began.push_back("outer");
  });
  v->addGestureRecognizer(inner);
  // `inner` sits on the view and `outer` on the window around it, so one finger on the view
  // reaches both.
  window->addGestureRecognizer(outer);

  // Without a delegate the first to begin makes the other fail.
  drag({100, 100}, {160, 100}, 4);
  // Both pans see the same movement, but the inner one begins first and shuts the other out.
  EXPECT_EQ(began, std::vector<std::string>{"inner"});

  // Either one's delegate lets both begin.
  for (UIGestureRecognizer* with : {static_cast<UIGestureRecognizer*>(inner.get()), static_cast<UIGestureRecognizer*>(outer.get())}) {
    Together together;
    with->setDelegate(&together);
    began.clear();
    drag({100, 100}, {160, 100}, 4);
    EXPECT_EQ(began, (std::vector<std::string>{"inner", "outer"}));
    // The recogniser was given a plain pointer to `together`, which ends with this pass, so it
    // must be cleared before then.
    with->setDelegate(nullptr);
  }
}

TEST_F(TouchTest, ASecondFingerReachesTheRecognisersInAnEventOfTwoTouches) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  window->addSubview(v);
  auto pan = std::make_shared<CountingPan>();
  v->addGestureRecognizer(pan);
  window->touchDown({100, 100});
  window->secondTouchDown({200, 200});
  window->secondTouchDown({210, 210});  // two at most
  window->secondTouchUp();
  window->touchUp({100, 100});
  // One entry for the first finger and one for the second; the third touch-down, made while two
  // are down, adds none.
  EXPECT_EQ(pan->counts, (std::vector<int>{1, 2}));
  // Without a first finger a second one goes nowhere.
  window->secondTouchDown({200, 200});
  EXPECT_EQ(pan->counts.size(), 2u);
}

}  // namespace
}  // namespace plat
