/*
 * Checks a view that draws a toolbar as glass beneath its callers' subviews and hides that
 * arrangement from them. The real bottom subview holds a container, and the toolbar follows the
 * container's size; the overridden subview calls count from the caller's first view instead. Tests
 * compare this public list with the base class's own list. Others follow alpha, tint, style and
 * background colour from the view to the toolbar, and one checks the blended pixels.
 */
#include "services/overlays/KOVTranslucentView.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/UIToolbar.h"
#include "ui/ViewRenderer.h"

using plat::CGRect;
using plat::Color;
using plat::UIView;

namespace {

using Views = std::vector<std::shared_ptr<UIView>>;

// A translucent view with two views of the caller's, and the glass
// container that must stay at the bottom.
struct Fixture {
  std::shared_ptr<KOVTranslucentView> view = std::make_shared<KOVTranslucentView>(CGRect{0, 0, 200, 100});
  std::shared_ptr<UIView> a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
  std::shared_ptr<UIView> c = std::make_shared<UIView>();
  Fixture() {
    view->addSubview(a);
    view->addSubview(b);
  }
  // The qualified call skips the override and returns the real list, where the glass sits first.
  // Plain subviews() would give the caller's first view instead.
  UIView* hidden() const { return view->UIView::subviews().front().get(); }
  // The glass container inside the hidden one.
  UIView* container() const { return hidden()->subviews().front().get(); }
};

// Callers' indices are one lower than the real ones, as the glass takes real index 0. Inserting at
// 1 into glass, a, b must give glass, a, c, b, which callers see as a, c, b. The cases that change
// nothing pass a view the caller does not have in its list.
TEST(KOVTranslucentViewTest, KeepsItsGlassBelowAndOutOfSightOfCallers) {
  const struct {
    const char* what;
    std::function<void(Fixture&)> act;
    std::function<Views(const Fixture&)> expected;
  } cases[] = {
      {"a new view lists only the caller's views", [](Fixture&) {},
       [](const Fixture& f) { return Views{f.a, f.b}; }},
      {"insert at 0 goes above the glass",
       [](Fixture& f) { f.view->insertSubview(f.c, 0); },
       [](const Fixture& f) { return Views{f.c, f.a, f.b}; }},
      {"insert at 1 goes between the two",
       [](Fixture& f) { f.view->insertSubview(f.c, 1); },
       [](const Fixture& f) { return Views{f.a, f.c, f.b}; }},
      {"exchange counts from the caller's first view",
       [](Fixture& f) { f.view->exchangeSubviewAtIndex(0, 1); },
       [](const Fixture& f) { return Views{f.b, f.a}; }},
      {"send to back lands just above the glass",
       [](Fixture& f) { f.view->sendSubviewToBack(f.b.get()); },
       [](const Fixture& f) { return Views{f.b, f.a}; }},
      {"send the glass container to back changes nothing",
       [](Fixture& f) { f.view->sendSubviewToBack(f.hidden()); },
       [](const Fixture& f) { return Views{f.a, f.b}; }},
      {"send a stranger to back changes nothing",
       [](Fixture& f) { f.view->sendSubviewToBack(f.c.get()); },
       [](const Fixture& f) { return Views{f.a, f.b}; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Taken before the action, so that the check below proves the same view is still at the
    // bottom, not merely that some view is.
    UIView* glass = f.hidden();
    c.act(f);
    EXPECT_EQ(f.view->subviews(), c.expected(f)) << c.what;
    EXPECT_EQ(f.view->UIView::subviews().front().get(), glass) << c.what;
    // The extra one is the glass: it is neither lost nor added twice.
    EXPECT_EQ(f.view->UIView::subviews().size(), c.expected(f).size() + 1) << c.what;
  }
}

TEST(KOVTranslucentViewTest, ClampsTheGlassAlphaAndFallsBackToTheDefaultTint) {
  KOVTranslucentView view({0, 0, 100, 50});
  EXPECT_TRUE(view.translucent());
  EXPECT_TRUE(view.toolBarBG().isTranslucent());
  EXPECT_EQ(view.translucentAlpha(), 1.0);
  const struct {
    double given, stored;
  } alphas[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.4, 0.4}};
  for (const auto& a : alphas) {
    view.setTranslucentAlpha(a.given);
    EXPECT_EQ(view.translucentAlpha(), a.stored) << a.given;
    EXPECT_EQ(view.toolBarBG().alpha(), a.stored) << a.given;
  }

  const Color red{1, 0, 0, 1};
  view.setTranslucentTintColor(red);
  EXPECT_EQ(view.toolBarBG().barTintColor(), red);
  for (const std::optional<Color>& clear : {std::optional<Color>(Color::clear()), std::optional<Color>()}) {
    // Red is set again for each way of clearing, so the reset is seen to come from that value and
    // not from the round before.
    view.setTranslucentTintColor(red);
    view.setTranslucentTintColor(clear);
    EXPECT_EQ(view.toolBarBG().barTintColor(), std::nullopt);  // the toolbar's default
  }
  // An alpha of 0.01 already counts as a colour, and so does opaque black, although its red, green
  // and blue are zero.
  EXPECT_FALSE(KOVTranslucentView::isItClearColor(Color{0, 0, 0, 0.01}));
  EXPECT_FALSE(KOVTranslucentView::isItClearColor(Color::black()));

  view.setTranslucentStyle(plat::UIToolbar::Black);
  EXPECT_EQ(view.translucentStyle(), plat::UIToolbar::Black);
  EXPECT_EQ(view.toolBarBG().barStyle(), plat::UIToolbar::Black);
}

// While the view is translucent its own background stays clear, and the colour given is kept in
// ilColorBG(). Switching translucency off hides the bar and paints that colour; switching it on
// again moves the colour to the bar's tint and resets the kept one to clear.
TEST(KOVTranslucentViewTest, TheBackgroundTintsTheGlassOrReplacesItWhenNotTranslucent) {
  KOVTranslucentView view({0, 0, 100, 50});
  const Color blue{0, 0, 1, 0.5};
  view.setBackgroundColor(blue);
  EXPECT_EQ(view.ilColorBG(), blue);
  EXPECT_EQ(view.backgroundColor(), Color::clear());  // the glass shows through the view

  view.setTranslucent(false);
  EXPECT_TRUE(view.toolBarBG().isHidden());
  EXPECT_EQ(view.backgroundColor(), blue);

  // Back on: the remembered colour tints the bar and both backgrounds go clear.
  view.setTranslucent(true);
  EXPECT_FALSE(view.toolBarBG().isHidden());
  EXPECT_EQ(view.toolBarBG().barTintColor(), blue);
  EXPECT_EQ(view.backgroundColor(), Color::clear());
  EXPECT_EQ(view.ilColorBG(), Color::clear());
}

// Width and height grow separately, each keeping its largest value so far. After 300 by 150, a
// frame of 120 by 60 changes nothing, and 400 by 80 gives 400 by 150. The hidden view around the
// container does follow the frame down.
TEST(KOVTranslucentViewTest, TheGlassContainerGrowsWithTheViewAndNeverShrinks) {
  Fixture f;
  const struct {
    CGRect frame;
    double containerWidth, containerHeight;
  } steps[] = {
      {{0, 0, 300, 150}, 300, 150}, {{0, 0, 120, 60}, 300, 150}, {{0, 0, 400, 80}, 400, 150},
  };
  for (const auto& s : steps) {
    f.view->setFrame(s.frame);
    EXPECT_EQ(f.container()->frame(), (CGRect{0, 0, s.containerWidth, s.containerHeight}));
    EXPECT_EQ(f.hidden()->frame(), f.view->bounds());
    // The glass keeps the container's size, its top edge a point above.
    EXPECT_EQ(f.view->toolBarBG().frame(), (CGRect{0, -1, s.containerWidth, s.containerHeight + 1}));
  }
}

TEST(KOVTranslucentViewTest, DrawsATintedGlassUnderTheCallersViews) {
  auto backdrop = std::make_shared<UIView>(CGRect{0, 0, 100, 50});
  backdrop->setBackgroundColor(Color{1, 0, 0, 1});
  auto view = std::make_shared<KOVTranslucentView>(CGRect{0, 0, 100, 50});
  backdrop->addSubview(view);
  auto label = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  label->setBackgroundColor(Color{0, 1, 0, 1});
  view->insertSubview(label, 0);
  const plat::Image picture = plat::renderView(*backdrop, 1);
  // Light glass over red lets some red through: no frosting, just a fill.
  const Color glass = picture.pixel(50, 25);
  // The glass is a 0.96 grey at 0.85 opacity, leaving 0.15 of the backdrop. Red is 0.816 + 0.15 =
  // 0.966; green gets nothing from the red backdrop and stays at 0.816.
  EXPECT_NEAR(glass.r, 0.96 * 0.85 + 0.15, 0.01);
  EXPECT_NEAR(glass.g, 0.96 * 0.85, 0.01);
  // This point lies inside the 10 by 10 label. Its pure green shows that a view inserted at 0 is
  // drawn over the glass, untinted.
  EXPECT_EQ(picture.pixel(5, 5), (Color{0, 1, 0, 1}));
}

}  // namespace
