/*
 * Runs view animations on the fixture's clock and compares two values of a property: the model,
 * which takes its new value at once, and the presentation, which moves towards it as run advances
 * time. Completions record when they fire and whether the animation ran its course. A later change
 * to the same property, animated or direct, cuts the earlier animation short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/UITestSupport.h"
#include "ui/UIView.h"

namespace plat {
namespace {

using AnimationTest = uitest::UITest;

TEST_F(AnimationTest, ModelChangesAtOnceAndTheDrawnValueSettlesExactlyAtTheEnd) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  bool done = false;
  double doneAt = -1;
  UIView::animateWithDuration(
      0.3, 0, AnimationCurve::Linear, [&] { v->setCenter({50, 350}); v->setAlpha(0); },
      [&](bool finished) {
        done = finished;
        doneAt = elapsed();
      });
  EXPECT_EQ(v->center(), (CGPoint{50, 350}));
  EXPECT_EQ(v->presentationCenter(), (CGPoint{50, 50}));
  run(0.15);
  // Half of 0.3 seconds on a linear curve: y is 50 + 300 / 2 = 200, and alpha is halfway from 1 to
  // 0.
  EXPECT_NEAR(v->presentationCenter().y, 200, 1e-6);
  EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-6);
  // Two properties changed in one block count as one animation.
  EXPECT_EQ(UIView::animationsInFlight(), 1u);
  run(0.1499);
  EXPECT_FALSE(done);
  run(0.0001);
  EXPECT_TRUE(done);
  EXPECT_NEAR(doneAt, 0.3, 1e-9);
  EXPECT_EQ(v->presentationCenter(), (CGPoint{50, 350}));
  EXPECT_EQ(UIView::animationsInFlight(), 0u);
}

TEST_F(AnimationTest, CompletionsRunInOrderOfTheirEndsAndATakeOverIsNotFinished) {
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
  std::vector<std::string> order;
  auto note = [&](std::string name) { return [&order, name](bool finished) { order.push_back(name + (finished ? "" : "!")); }; };
  // The ends fall at 0.4 for long, 0.2 + 0.1 = 0.3 for delayed, 0.1 for short and 0.05 + 0.1 =
  // 0.15 for takeover, so the order of starting differs from the order expected.
  UIView::animateWithDuration(0.4, [&] { a->setAlpha(0.5); }, note("long"));
  UIView::animateWithDuration(0.1, 0.2, AnimationCurve::EaseIn, [&] { b->setAlpha(0.5); }, note("delayed"));
  UIView::animateWithDuration(0.1, [&] { b->setCenter({9, 9}); }, note("short"));
  run(0.05);
  UIView::animateWithDuration(0.1, [&] { a->setAlpha(1); }, note("takeover"));  // a's alpha: from its drawn value
  EXPECT_LT(a->presentationAlpha(), 1);
  EXPECT_GT(a->presentationAlpha(), 0.5);
  run(1);
  EXPECT_EQ(order, (std::vector<std::string>{"short", "takeover", "delayed", "long!"}));
  EXPECT_EQ(a->presentationAlpha(), 1);
}

TEST_F(AnimationTest, BeginCommitTakesDurationDelayAndStopCallback) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  double stoppedAt = -1;
  UIView::beginAnimations("slide");
  UIView::setAnimationDuration(0.3);
  UIView::setAnimationDelay(0.3);
  UIView::setAnimationDidStop([&](bool) { stoppedAt = elapsed(); });
  v->setCenter({5, 105});
  UIView::commitAnimations();
  run(0.3);
  EXPECT_EQ(v->presentationCenter(), (CGPoint{5, 5}));  // the delay keeps it still
  run(0.3);
  EXPECT_NEAR(stoppedAt, 0.6, 1e-9);
  EXPECT_EQ(v->presentationCenter(), (CGPoint{5, 105}));

  // Without a duration the platform's default applies; with no change the
  // callback still comes, on time.
  stoppedAt = -1;
  // The clock already stands at 0.6, so the wait is measured from here. Its length of 0.2 also
  // shows that the first block's delay and duration do not carry over.
  double start = elapsed();
  UIView::beginAnimations();
  UIView::setAnimationDidStop([&](bool) { stoppedAt = elapsed(); });
  UIView::commitAnimations();
  run(1);
  EXPECT_NEAR(stoppedAt - start, 0.2, 1e-9);
}

TEST_F(AnimationTest, ADirectChangeEndsTheAnimationOfThatProperty) {
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  // Starts true, so only a completion called with false can satisfy the last check.
  bool finished = true;
  UIView::animateWithDuration(1, [&] { v->setCenter({100, 100}); }, [&](bool f) { finished = f; });
  run(0.5);
  v->setCenter({0, 0});
  EXPECT_EQ(v->presentationCenter(), (CGPoint{0, 0}));
  run(1);
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace plat
