// Damage: a change of one property of a nested view damages exactly the
// area it alters (in the root's coordinates, shadows included), and drawing
// only that area over the previous frame gives the picture a full render
// gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/UITestSupport.h"
#include "sys/HostTime.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using DamageTest = uitest::UITest;

constexpr double kScale = 2;

// root 200 x 150 > card at (20, 20) 120 x 80 > inner at (10, 10) 40 x 30,
// which sits at (30, 30) in the root, and a label beside it.
struct Tree {
  std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRect{0, 0, 200, 150});
  std::shared_ptr<UIView> card = std::make_shared<UIView>(CGRect{20, 20, 120, 80});
  std::shared_ptr<UIView> inner = std::make_shared<UIView>(CGRect{10, 10, 40, 30});
  std::shared_ptr<UILabel> label = std::make_shared<UILabel>(CGRect{60, 10, 50, 30});
  Tree() {
    root->setBackgroundColor(Color::white(0.9));
    card->setBackgroundColor(Color::rgb255(16, 133, 215));
    inner->setBackgroundColor(Color::rgb255(224, 191, 16));
    label->setText("A4");
    root->addSubview(card);
    card->addSubview(inner);
    card->addSubview(label);
  }
};

// Where a picture differs from another, each pixel told apart by whether it
// lies in the drawn pixels: outside them nothing may differ at all, inside
// as little as picture comparisons allow.
void expectSamePicture(const Image& partial, const Image& full, const std::vector<PixelRect>& drawn) {
  ASSERT_EQ(partial.pixelWidth(), full.pixelWidth());
  ASSERT_EQ(partial.pixelHeight(), full.pixelHeight());
  int outside = 0;
  double inside = 0;
  for (int y = 0; y < full.pixelHeight(); ++y) {
    for (int x = 0; x < full.pixelWidth(); ++x) {
      bool in = false;
      for (const PixelRect& r : drawn) in = in || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
      const Color a = partial.pixel(x, y), b = full.pixel(x, y);
      if (!in) {
        outside += a != b;
        continue;
      }
      for (double d : {a.r * a.a - b.r * b.a, a.g * a.a - b.g * b.a, a.b * a.a - b.b * b.a, a.a - b.a}) {
        inside = std::max(inside, std::fabs(d) * 255);
      }
    }
  }
  EXPECT_EQ(outside, 0) << "pixels differing outside the damage";
  EXPECT_LE(inside, 8);
}

TEST_F(DamageTest, EachChangeDamagesWhatItAltersAndARenderOfThatMatchesAFullOne) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> change;
    std::vector<CGRect> damage;
    std::function<void(Tree&)> before = [](Tree&) {};  // the state of the previous frame
  };
  const std::vector<Case> cases = {
      {"content", [](Tree& t) { t.label->setText("G#3"); }, {{80, 30, 50, 30}}},
      {"frame", [](Tree& t) { t.inner->setFrame({60, 40, 40, 30}); }, {{30, 30, 40, 30}, {80, 60, 40, 30}}},
      // Cut by the card, which clips its subviews.
      {"frame, clipped",
       [](Tree& t) { t.inner->setFrame({100, 10, 40, 30}); },
       {{30, 30, 40, 30}, {120, 30, 20, 30}},
       [](Tree& t) { t.card->setClipsToBounds(true); }},
      {"alpha", [](Tree& t) { t.inner->setAlpha(0.4); }, {{30, 30, 40, 30}}},
      {"hidden", [](Tree& t) { t.inner->setHidden(true); }, {{30, 30, 40, 30}}},
      {"shown again",
       [](Tree& t) { t.inner->setHidden(false); },
       {{30, 30, 40, 30}},
       [](Tree& t) { t.inner->setHidden(true); }},
      // Twice the size about its centre (50, 45).
      {"transform",
       [](Tree& t) { t.inner->setTransform(CGAffineTransform::makeScale(2, 2)); },
       {{30, 30, 40, 30}, {10, 15, 80, 60}}},
      // Radius 3, offset (0, -3): the shadow reaches 3 x 3 + 3 + 1 points out.
      {"shadow", [](Tree& t) { t.inner->layer().setShadowOpacity(0.6); }, {{30, 30, 40, 30}, {17, 17, 66, 56}}},
      {"background", [](Tree& t) { t.card->setBackgroundColor(Color::white(0.2)); }, {{20, 20, 120, 80}}},
      {"removal", [](Tree& t) { t.inner->removeFromSuperview(); }, {{30, 30, 40, 30}}},
      {"addition",
       [](Tree& t) {
         auto dot = std::make_shared<UIView>(CGRect{5, 60, 10, 10});
         dot->setBackgroundColor(Color::black());
         t.card->addSubview(dot);
       },
       {{25, 80, 10, 10}}},
      // Unseen views damage nothing.
      {"inside a hidden card",
       [](Tree& t) { t.inner->setFrame({0, 0, 10, 10}); },
       {},
       [](Tree& t) { t.card->setHidden(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    c.before(t);
    Image frame = renderView(*t.root, kScale);  // spends the damage of building
    ASSERT_TRUE(t.root->damage().empty());
    c.change(t);
    std::vector<CGRect> damage = t.root->takeDamage();
    EXPECT_EQ(damage, c.damage);
    const std::vector<PixelRect> pixels =
        damagePixels(damage, t.root->bounds(), kScale, frame.pixelWidth(), frame.pixelHeight());
    t.root->layoutIfNeeded();
    renderViewRegion(*t.root, frame, pixels);
    Image full = renderView(*t.root, kScale);
    expectSamePicture(frame, full, pixels);
  }
}

// An animation damages, frame by frame, where the view was drawn and where
// it is now, and nothing once it stands still.
TEST_F(DamageTest, AnimationsDamageOnlyWhatTheyMove) {
  Tree t;
  Image frame = renderView(*t.root, kScale);
  UIView::animateWithDuration(1.0, 0, AnimationCurve::Linear, [&] { t.inner->setCenter({90, 25}); });
  // Nothing drawn has changed yet, at the setter or at the first frame.
  EXPECT_TRUE(t.root->takeDamage().empty());
  EXPECT_EQ(t.root->damageAnimations(kScale), hostTimeSeconds());
  EXPECT_TRUE(t.root->takeDamage().empty());
  run(0.5);  // half way: 30 points to the right
  t.root->damageAnimations(kScale);
  std::vector<CGRect> damage = t.root->takeDamage();
  EXPECT_EQ(damage, (std::vector<CGRect>{{30, 30, 40, 30}, {60, 30, 40, 30}}));
  std::vector<PixelRect> pixels = damagePixels(damage, t.root->bounds(), kScale, 400, 300);
  renderViewRegion(*t.root, frame, pixels);
  expectSamePicture(frame, renderView(*t.root, kScale), pixels);
  t.root->takeDamage();

  run(0.6);  // ended
  EXPECT_EQ(t.root->damageAnimations(kScale), std::numeric_limits<double>::infinity());
  damage = t.root->takeDamage();
  EXPECT_EQ(damage, (std::vector<CGRect>{{60, 30, 40, 30}, {90, 30, 40, 30}}));
  t.root->damageAnimations(kScale);
  EXPECT_TRUE(t.root->takeDamage().empty());
}

// A move a frame cannot show (under half a pixel) damages nothing: the
// frames keep drawing the view where they showed it, and ask for no frame
// before the animation's end, which draws the final place exactly. A
// retarget that takes it a visible distance away is drawn again.
TEST_F(DamageTest, MovesTooSmallToShowHoldTheViewWhereTheFramesShowedIt) {
  Tree t;
  Image frame = renderView(*t.root, kScale);
  const double start = hostTimeSeconds();
  // 0.2 points is 0.4 pixels at this scale.
  UIView::animateWithDuration(0.2, 0, AnimationCurve::Linear, [&] { t.inner->setCenter({30.2, 25}); });
  EXPECT_EQ(t.root->damageAnimations(kScale), start + 0.2);
  run(0.1);
  EXPECT_EQ(t.root->damageAnimations(kScale), start + 0.2);
  EXPECT_TRUE(t.root->takeDamage().empty());
  // Drawn where the last frame showed it, though half way in the model.
  EXPECT_EQ(t.inner->drawnValues().center, (CGPoint{30, 25}));
  EXPECT_EQ(t.inner->presentationCenter(), (CGPoint{30.1, 25}));

  // A new target before the end: still too small, now 0.45 pixels away.
  UIView::animateWithDuration(0.2, 0, AnimationCurve::Linear, [&] { t.inner->setCenter({29.8, 25}); });
  EXPECT_TRUE(t.root->takeDamage().empty());
  EXPECT_EQ(t.root->damageAnimations(kScale), start + 0.3);
  run(0.2);  // ended: the final place is drawn
  t.root->damageAnimations(kScale);
  std::vector<CGRect> damage = t.root->takeDamage();
  EXPECT_EQ(damage, (std::vector<CGRect>{{30, 30, 40, 30}, {29.8, 30, 40, 30}}));
  std::vector<PixelRect> pixels = damagePixels(damage, t.root->bounds(), kScale, 400, 300);
  renderViewRegion(*t.root, frame, pixels);
  expectSamePicture(frame, renderView(*t.root, kScale), pixels);

  // A full render draws every move, however small.
  UIView::animateWithDuration(0.2, 0, AnimationCurve::Linear, [&] { t.inner->setCenter({30, 25}); });
  run(0.1);
  t.root->damageAnimations();
  EXPECT_FALSE(t.root->takeDamage().empty());
  EXPECT_EQ(t.inner->drawnValues().center, t.inner->presentationCenter());
}

// A view that rebuilds its subviews in its own layout (the strobe's bars)
// is laid out once, not again at every frame, so it damages nothing after.
TEST_F(DamageTest, RebuildingSubviewsInLayoutAsksForNoFurtherLayout) {
  struct Bars : UIView {
    using UIView::UIView;
    int layouts = 0;
    void layoutSubviews() override {
      ++layouts;
      while (!subviews().empty()) subviews().back()->removeFromSuperview();
      for (int i = 0; i < 3; ++i) {
        auto bar = std::make_shared<UIView>(CGRect{10.0 * i, 0, 5, 20});
        bar->setBackgroundColor(Color::black());
        addSubview(bar);
      }
    }
  };
  auto root = std::make_shared<UIView>(CGRect{0, 0, 100, 40});
  auto bars = std::make_shared<Bars>(CGRect{0, 10, 100, 20});
  root->addSubview(bars);
  renderView(*root, 1.0);
  root->layoutIfNeeded();
  EXPECT_EQ(bars->layouts, 1);
  EXPECT_TRUE(root->damage().empty());
  bars->setNeedsLayout();
  root->layoutIfNeeded();
  EXPECT_EQ(bars->layouts, 2);
}

// Close or overlapping damage merges into whole pixels, kept inside the
// picture, with a pixel of room for antialiased edges.
TEST_F(DamageTest, DamageBecomesWholePixelsInsideThePicture) {
  const CGRect bounds{0, 0, 100, 100};
  EXPECT_EQ(damagePixels({{10.25, 10, 5, 5}}, bounds, 2, 200, 200), (std::vector<PixelRect>{{19, 19, 13, 12}}));
  EXPECT_EQ(damagePixels({{10, 10, 5, 5}, {12, 12, 5, 5}}, bounds, 2, 200, 200),
            (std::vector<PixelRect>{{19, 19, 16, 16}}));
  EXPECT_EQ(damagePixels({{-5, 90, 20, 20}}, bounds, 2, 200, 200), (std::vector<PixelRect>{{0, 179, 31, 21}}));
  EXPECT_TRUE(damagePixels({{150, 0, 5, 5}}, bounds, 2, 200, 200).empty());
}

}  // namespace
}  // namespace plat
