#include "ui/UIView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "support/UITestSupport.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using uitest::UITest;

void expectPoint(CGPoint got, CGPoint want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
}

TEST(UIViewTest, FrameFollowsCenterBoundsAndTransform) {
  UIView v({10, 20, 100, 50});
  EXPECT_EQ(v.center(), (CGPoint{60, 45}));
  EXPECT_EQ(v.bounds(), (CGRect{0, 0, 100, 50}));
  v.setTransform(CGAffineTransform::makeScale(2, 2));
  EXPECT_EQ(v.frame(), (CGRect{-40, -5, 200, 100}));
  EXPECT_EQ(v.bounds().size, (CGSize{100, 50}));  // the bounds do not scale
  v.setTransform(CGAffineTransform::makeRotation(M_PI / 2));
  CGRect f = v.frame();
  EXPECT_NEAR(f.width(), 50, 1e-9);
  EXPECT_NEAR(f.height(), 100, 1e-9);
  EXPECT_NEAR(f.midX(), 60, 1e-9);
}

TEST(UIViewTest, AnAnchorPointIsWhatTheCenterNamesAndWhatTheTransformScalesAbout) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 200, 100});
  root->setBackgroundColor(Color::white(1));
  auto v = std::make_shared<UIView>(CGRect{50, 10, 100, 20});
  v->setBackgroundColor(Color{1, 0, 0, 1});
  root->addSubview(v);
  v->layer().setAnchorPoint({0.5, 0});
  EXPECT_EQ(v->center(), (CGPoint{100, 20}));  // kept: the view moved down
  EXPECT_EQ(v->frame(), (CGRect{50, 20, 100, 20}));
  v->setFrame({50, 10, 100, 20});
  EXPECT_EQ(v->center(), (CGPoint{100, 10}));
  // Grows downward from its top edge: in the frame, the hit test and the picture.
  v->setTransform(CGAffineTransform::makeScale(1.5, 1.5));
  EXPECT_EQ(v->frame(), (CGRect{25, 10, 150, 30}));
  expectPoint(v->convertPointToView({0, 0}, root.get()), {25, 10});
  EXPECT_EQ(root->hitTest({30, 38}), v.get());
  EXPECT_EQ(root->hitTest({30, 8}), root.get());
  const Image picture = renderView(*root, 1.0);
  EXPECT_EQ(picture.pixel(30, 38), (Color{1, 0, 0, 1}));
  EXPECT_EQ(picture.pixel(30, 8), Color::white(1));
  EXPECT_EQ(picture.pixel(100, 41), Color::white(1));
}

TEST(UIViewTest, ABackgroundPatternRepeatsAtItsPointSizeOverTheColour) {
  // 4 x 4 pixels at scale 2 (2 x 2 points): red left half, clear right half.
  Image tile(4, 4, 2.0);
  {
    GraphicsContext ctx(tile);
    ctx.setFillColor(Color{1, 0, 0, 1});
    ctx.fillRect({0, 0, 1, 2});
  }
  auto root = std::make_shared<UIView>(CGRect{0, 0, 10, 4});
  root->setBackgroundColor(Color{0, 0, 1, 1});
  root->layer().setBackgroundPattern(tile.withScale(2.0, ImageOrientation::Up));
  auto child = std::make_shared<UIView>(CGRect{8, 0, 2, 4});
  child->setBackgroundColor(Color{0, 1, 0, 1});
  root->addSubview(child);
  const Image picture = renderView(*root, 1.0);
  // Every two points: a red point, then the colour through the clear half.
  for (int x : {0, 2, 4, 6}) EXPECT_EQ(picture.pixel(x, 1), (Color{1, 0, 0, 1})) << x;
  for (int x : {1, 3, 5, 7}) EXPECT_EQ(picture.pixel(x, 3), (Color{0, 0, 1, 1})) << x;
  EXPECT_EQ(picture.pixel(8, 1), (Color{0, 1, 0, 1}));  // subviews lie over it
}

TEST(UIViewTest, ConvertsPointsThroughTransformsAndScrolledBounds) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  auto parent = std::make_shared<UIView>(CGRect{100, 100, 100, 100});
  auto child = std::make_shared<UIView>(CGRect{10, 10, 20, 20});
  root->addSubview(parent);
  parent->addSubview(child);
  expectPoint(child->convertPointToView({0, 0}, root.get()), {110, 110});

  parent->setBounds({0, 50, 100, 100});  // content scrolled up by 50
  expectPoint(child->convertPointToView({0, 0}, root.get()), {110, 60});

  parent->setBounds({0, 0, 100, 100});
  parent->setTransform(CGAffineTransform::makeRotation(M_PI / 2));  // about (150, 150)
  // The child's origin, 40 left and 40 above the centre, turns to 40 right, 40 above.
  expectPoint(child->convertPointToView({0, 0}, root.get()), {190, 110});
  expectPoint(child->convertPointFromView({190, 110}, root.get()), {0, 0});
  expectPoint(root->convertPointToView({190, 110}, child.get()), {0, 0});
}

TEST(UIViewTest, HitTestingHonoursTransformsVisibilityAndBounds) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  auto box = std::make_shared<UIView>(CGRect{100, 100, 100, 20});
  auto outside = std::make_shared<UIView>(CGRect{90, 0, 50, 20});  // half beyond box's right edge
  root->addSubview(box);
  box->addSubview(outside);
  struct Case {
    CGPoint p;
    UIView* want;
  };
  for (const Case& c : {Case{{150, 110}, box.get()}, Case{{195, 110}, outside.get()},
                        Case{{210, 110}, root.get()},  // outside the box: the part beyond is unreachable
                        Case{{150, 140}, root.get()}}) {
    EXPECT_EQ(root->hitTest(c.p), c.want) << c.p.x << "," << c.p.y;
  }
  // Turned a quarter, the box is 20 wide and 100 high about its centre.
  box->setTransform(CGAffineTransform::makeRotation(M_PI / 2));
  EXPECT_EQ(root->hitTest({150, 140}), box.get());
  EXPECT_EQ(root->hitTest({180, 110}), root.get());

  box->setUserInteractionEnabled(false);
  EXPECT_EQ(root->hitTest({150, 110}), root.get());
  box->setUserInteractionEnabled(true);
  box->setHidden(true);
  EXPECT_EQ(root->hitTest({150, 110}), root.get());
}

TEST(UIViewTest, SubviewOrderTagsAndRemoval) {
  auto root = std::make_shared<UIView>();
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  a->setTag(1), b->setTag(2), c->setTag(3);
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubviewBelow(c, b.get());
  auto tags = [&] {
    std::vector<int64_t> t;
    for (auto& v : root->subviews()) t.push_back(v->tag());
    return t;
  };
  EXPECT_EQ(tags(), (std::vector<int64_t>{1, 3, 2}));
  root->insertSubviewAbove(a, b.get());  // moving within the same superview
  EXPECT_EQ(tags(), (std::vector<int64_t>{3, 2, 1}));
  root->bringSubviewToFront(c.get());
  EXPECT_EQ(tags(), (std::vector<int64_t>{2, 1, 3}));

  auto grandchild = std::make_shared<UIView>();
  grandchild->setTag(7);
  b->addSubview(grandchild);
  EXPECT_EQ(root->viewWithTag(7), grandchild.get());
  a->addSubview(grandchild);  // moves, never in two places
  EXPECT_TRUE(b->subviews().empty());
  EXPECT_EQ(grandchild->superview(), a.get());
  grandchild->addSubview(root);  // a cycle is refused
  EXPECT_EQ(root->superview(), nullptr);

  std::weak_ptr<UIView> gone = c;
  c.reset();
  root->viewWithTag(3)->removeFromSuperview();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(tags(), (std::vector<int64_t>{2, 1}));
}

TEST(UIViewTest, LayoutRunsOnceAfterItIsAskedForAndWhenTheSizeChanges) {
  struct Counting : UIView {
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto v = std::make_shared<Counting>();
  v->layoutIfNeeded();
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->setCenter({5, 5});  // moving needs no layout
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->setFrame({0, 0, 10, 10});
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);
  v->setNeedsLayout();
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 3);
}

TEST(UIViewTest, LabelsMayShrinkTheirTextToFit) {
  UILabel label({0, 0, 19, 40});
  label.setFont({"Helvetica", 16, false});
  label.setText("C#");
  EXPECT_EQ(label.drawnStyle().font.size, 16);  // truncated, not shrunk
  label.setAdjustsFontSizeToFitWidth(true);
  const TextStyle shrunk = label.drawnStyle();
  EXPECT_LT(shrunk.font.size, 16);
  EXPECT_LE(measureText("C#", shrunk).width, 19);
  label.setText("C");  // fits: its own size
  EXPECT_EQ(label.drawnStyle().font.size, 16);
  // Not below the minimum share of the size: a text still too wide there is
  // truncated at that size.
  label.setMinimumScaleFactor(0.75);
  label.setText("C#");
  EXPECT_EQ(label.drawnStyle().font.size, shrunk.font.size);  // above the minimum
  label.setText("C#m7");
  EXPECT_EQ(label.drawnStyle().font.size, 12);
  label.setText("C");
  EXPECT_EQ(label.drawnStyle().font.size, 16);
}

// A label shows its first line (its first n when it shows n), ending with
// an ellipsis wherever the text goes on past what it shows, a line break
// included; of a text of any length it lays out only the part its width
// can show, at the smallest size it may shrink to, and its natural size is
// that of one line of that part. Each case draws as a label holding only
// what it should show.
TEST(UIViewTest, ALabelShowsAndMeasuresOnlyWhatItsLinesHold) {
  std::string log, line, marks = "a";
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log, some text\n";
  while (line.size() < 200000) line += "tuning fork 440 Hz ";
  for (int i = 0; i < 200000; ++i) marks += "\u0301";
  const std::string first = "line 100000 of a pasted log, some text", second = "line 100001 of a pasted log, some text";
  struct Case {
    const char* name;
    std::string text;
    int lines;
    double minimumScale;  // 0: no shrinking
    std::string shows;    // empty: a bounded part ending with an ellipsis
    std::string drawsAs;  // the text of a label that draws alike
  };
  const Case cases[] = {
      {"a short name", "Equal Temperament", 1, 0, "Equal Temperament", "Equal Temperament"},
      {"a name and a second line", "Werckmeister III\nfrom a log", 1, 0, "Werckmeister III\u2026",
       "Werckmeister III\u2026"},
      {"a closing line break", "Werckmeister III\n", 1, 0, "Werckmeister III", "Werckmeister III"},
      {"a log of short lines", log, 1, 0, first + "\u2026", first},
      {"two lines of a log", log, 2, 0, first + "\n" + second + "\u2026", first + "\n" + second + "\u2026"},
      {"one line without breaks", line, 1, 0, "", line.substr(0, 1000)},
      {"one line shrinking", line, 1, 0.5, "", line.substr(0, 1000)},
      {"a letter with its marks", marks, 1, 0, "", ""},
  };
  UILabel oneLine({0, 0, 200, 30});
  oneLine.setText("Equal Temperament");
  const double lineHeight = oneLine.sizeThatFits({}).height;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UILabel label({0, 0, 200, 30.0 * c.lines});
    label.setNumberOfLines(c.lines);
    if (c.minimumScale > 0) {
      label.setAdjustsFontSizeToFitWidth(true);
      label.setMinimumScaleFactor(c.minimumScale);
    }
    label.setText(c.text);
    if (!c.shows.empty()) {
      EXPECT_EQ(label.shownText(), c.shows);
    } else {
      EXPECT_LT(label.shownText().size(), 4096u);
      EXPECT_EQ(label.shownText().substr(label.shownText().size() - 3), "\u2026");
    }
    const CGSize natural = label.sizeThatFits({});
    EXPECT_LE(natural.width, kWidestLine + 20);
    EXPECT_LE(natural.height, c.lines * lineHeight + 2);
    if (c.minimumScale > 0) {
      EXPECT_EQ(label.drawnStyle().font.size, 17 * c.minimumScale);
    }
    if (c.drawsAs.empty()) continue;
    UILabel alike(label.bounds());
    alike.setNumberOfLines(c.lines);
    alike.setFont(label.drawnStyle().font);
    alike.setText(c.drawsAs);
    const Image shown = renderView(label, 2.0), expected = renderView(alike, 2.0);
    int differing = 0, inked = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y) {
      for (int x = 0; x < shown.pixelWidth(); ++x) {
        differing += !(shown.pixel(x, y) == expected.pixel(x, y));
        inked += expected.pixel(x, y).a > 0.5;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 100) << "nothing to compare";
  }
}

}  // namespace
}  // namespace plat
