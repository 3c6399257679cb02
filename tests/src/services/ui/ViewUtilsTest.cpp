/*
 * Exercises helpers that move and size views, search a view tree, build views from named layouts
 * and cross-fade a view. Geometry is checked with a table that applies one setter to a fresh view
 * and compares the whole frame, so an unwanted side effect shows too. The layout registry and the
 * clock are shared between tests, so the tests that use them reset them at the end.
 */
#include "services/ui/ViewUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIViewController.h"

using plat::CGRect;
using plat::UIView;

namespace {

TEST(ViewUtilsTest, SettersChangeOnlyWhatTheyName) {
  // setX and setY place the centre: x = 100 with a width of 40 gives a left edge of 80, and y =
  // 100 with a height of 30 gives a top of 85. setRight and setBottom move the view and keep its
  // size, while the setters that take two edges resize it: left 50 and right 80 give a width of
  // 30.
  const struct {
    const char* what;
    std::function<void(UIView&)> set;
    CGRect expected;
  } cases[] = {
      // The view starts at (10, 20), 40 x 30.
      {"x is the centre", [](UIView& v) { ViewUtils::setX(v, 100); }, {80, 20, 40, 30}},
      {"y is the centre", [](UIView& v) { ViewUtils::setY(v, 100); }, {10, 85, 40, 30}},
      {"right", [](UIView& v) { ViewUtils::setRight(v, 300); }, {260, 20, 40, 30}},
      {"bottom", [](UIView& v) { ViewUtils::setBottom(v, 200); }, {10, 170, 40, 30}},
      {"left", [](UIView& v) { ViewUtils::setLeft(v, 5); }, {5, 20, 40, 30}},
      {"top", [](UIView& v) { ViewUtils::setTop(v, 6); }, {10, 6, 40, 30}},
      {"width", [](UIView& v) { ViewUtils::setWidth(v, 70); }, {10, 20, 70, 30}},
      {"height", [](UIView& v) { ViewUtils::setHeight(v, 70); }, {10, 20, 40, 70}},
      {"origin", [](UIView& v) { ViewUtils::setOrigin(v, {1, 2}); }, {1, 2, 40, 30}},
      {"size", [](UIView& v) { ViewUtils::setSize(v, {3, 4}); }, {10, 20, 3, 4}},
      {"left and right", [](UIView& v) { ViewUtils::setLeftRight(v, 50, 80); }, {50, 20, 30, 30}},
      {"width and right", [](UIView& v) { ViewUtils::setWidthRight(v, 30, 100); }, {70, 20, 30, 30}},
      {"top and bottom", [](UIView& v) { ViewUtils::setTopBottom(v, 100, 150); }, {10, 100, 40, 50}},
      {"height and bottom", [](UIView& v) { ViewUtils::setHeightBottom(v, 30, 200); }, {10, 170, 40, 30}},
  };
  for (const auto& c : cases) {
    UIView view({10, 20, 40, 30});
    c.set(view);
    EXPECT_EQ(view.frame(), c.expected) << c.what;
  }
  UIView view({10, 20, 40, 30});
  // x reads the centre as well, 10 + 40 / 2 = 30, so it matches setX and differs from the frame's
  // origin.
  EXPECT_EQ(ViewUtils::x(view), 30);
  EXPECT_EQ(ViewUtils::right(view), 50);
  EXPECT_EQ(ViewUtils::bottom(view), 50);
  ViewUtils::setBoundsWidth(view, 60);
  EXPECT_EQ(ViewUtils::contentBounds(view), (CGRect{0, 0, 60, 30}));
  EXPECT_EQ(ViewUtils::contentCenter(view), (plat::CGPoint{30, 15}));
}

TEST(ViewUtilsTest, SearchesDownDepthFirstAndUpFromTheViewItself) {
  // The tree is root with box and later, and box with label and button. Box and label share tag 7,
  // so a search by tag alone finds box first and one by tag and class has to pass over it.
  auto root = std::make_shared<UIView>();
  auto box = std::make_shared<UIView>();
  auto label = std::make_shared<plat::UILabel>();
  auto button = std::make_shared<plat::UIButton>();
  auto later = std::make_shared<plat::UILabel>();
  box->setTag(7);
  label->setTag(7);
  root->addSubview(box);
  box->addSubview(label);
  box->addSubview(button);
  root->addSubview(later);

  EXPECT_EQ(ViewUtils::viewOfClass<plat::UILabel>(*root), label.get());  // depth first
  EXPECT_EQ(ViewUtils::viewOfClass<plat::UILabel>(*label), label.get());  // itself first
  EXPECT_EQ(ViewUtils::viewsOfClass<plat::UILabel>(*root), (std::vector<plat::UILabel*>{label.get(), later.get()}));
  EXPECT_EQ(ViewUtils::viewsWithTag(*root, 7), (std::vector<UIView*>{box.get(), label.get()}));
  EXPECT_EQ(ViewUtils::viewWithTagOfClass<plat::UILabel>(*root, 7), label.get());
  EXPECT_EQ(ViewUtils::viewOfClass<plat::UIViewController>(*root), nullptr);
  EXPECT_TRUE(ViewUtils::viewsOfClass<plat::UIButton>(*later).empty());

  // The button has no matching tag, so the search climbs to box. The upward searches begin with
  // the view itself, which is why the next two return their own starting view.
  EXPECT_EQ(ViewUtils::firstSuperviewWithTag(*button, 7), box.get());
  EXPECT_EQ(ViewUtils::firstSuperviewOfClass<plat::UIButton>(*button), button.get());
  EXPECT_EQ(ViewUtils::firstSuperviewWithTagOfClass<plat::UILabel>(*label, 7), label.get());
  EXPECT_TRUE(ViewUtils::viewOrAnySuperviewIsKindOfClass<plat::UILabel>(*label));
  // The label is a sibling of the button, not an ancestor, so an upward search must miss it.
  EXPECT_FALSE(ViewUtils::viewOrAnySuperviewIsKindOfClass<plat::UILabel>(*button));

  // Mind the argument order: the second view is the one tested as a superview of the first, and a
  // view counts as its own superview. isSubviewOfView likewise asks whether the second lies inside
  // the first.
  EXPECT_TRUE(ViewUtils::isSuperviewOfView(*label, *label));
  EXPECT_TRUE(ViewUtils::isSuperviewOfView(*label, *box));   // box is one of label's superviews
  EXPECT_FALSE(ViewUtils::isSuperviewOfView(*box, *label));
  EXPECT_TRUE(ViewUtils::isSubviewOfView(*box, *label));

  auto controller = std::make_shared<plat::UIViewController>();
  controller->view()->addSubview(root);
  // The walk passes button, box, root and the controller's view before it reaches the controller.
  // A view that belongs to no controller gives null.
  EXPECT_EQ(ViewUtils::firstViewController(*button), controller.get());
  EXPECT_EQ(ViewUtils::firstViewController(*std::make_shared<UIView>()), nullptr);

  ViewUtils::removeAllSubviews(*box);
  EXPECT_TRUE(box->subviews().empty());
}

TEST(ViewUtilsTest, LayoutsByNameAreLookedUpOnceAndAMissingOneGivesAPlainInstance) {
  ViewUtils::resetLayouts();
  ViewUtils::registerLayout("com.example.tuner", "Card", [](void*) {
    auto card = std::make_shared<UIView>(CGRect{0, 0, 120, 60});
    card->setTag(5);
    return card;
  });
  // The name is asked for twice but counted as one lookup, so a miss is remembered like a hit. The
  // caller still gets a plain instance of the requested class, never null.
  for (int i = 0; i < 2; ++i) {
    auto missing = ViewUtils::instanceWithNibName<plat::UILabel>("Nothing", "com.example.tuner");
    EXPECT_NE(dynamic_cast<plat::UILabel*>(missing.get()), nullptr);
  }
  EXPECT_EQ(ViewUtils::layoutLookups(), 1u);
  // Tag 5 is set only in the registered builder, so it proves that the view came from there and
  // not from the plain fallback.
  EXPECT_EQ(ViewUtils::instanceWithNibName<UIView>("Card", "com.example.tuner")->tag(), 5);
  EXPECT_EQ(ViewUtils::layoutLookups(), 2u);

  UIView empty;
  ViewUtils::loadContentsWithNibName(empty, "Card", "com.example.tuner");
  // A view without a size takes that of the layout, 120 x 60. A view that has one keeps it, and
  // the loaded content is resized to fill it, here to 100 x 50.
  EXPECT_EQ(empty.frame().size, (plat::CGSize{120, 60}));
  UIView sized({0, 0, 100, 50});
  ViewUtils::loadContentsWithNibName(sized, "Card", "com.example.tuner");
  ASSERT_EQ(sized.subviews().size(), 1u);
  EXPECT_EQ(sized.subviews()[0]->frame(), (CGRect{0, 0, 100, 50}));
  ViewUtils::resetLayouts();
}

TEST(ViewUtilsTest, ACrossFadeEndsAndCallsBackAfterItsDuration) {
  // With virtual time the fade's end can be bracketed: at 0.24 s the block has not run, and at
  // 0.26 s it has and the fading copy is gone.
  plat::Clock::useVirtualTime();
  auto view = std::make_shared<UIView>(CGRect{0, 0, 40, 40});
  bool done = false;
  ViewUtils::crossfadeWithDuration(*view, 0.25, [&] { done = true; });
  EXPECT_EQ(view->subviews().size(), 1u);  // the old look, fading
  plat::RunLoop::main().runFor(0.24);
  EXPECT_FALSE(done);
  plat::RunLoop::main().runFor(0.02);
  EXPECT_TRUE(done);
  EXPECT_TRUE(view->subviews().empty());
  ViewUtils::crossfadeWithDuration(*view, 0.25);  // no block: nothing scheduled but the fade
  // Lets the second fade finish before the clock goes back to real time, so that nothing is left
  // pending for later tests.
  plat::RunLoop::main().runFor(1);
  plat::Clock::useRealTime();
}

}  // namespace
