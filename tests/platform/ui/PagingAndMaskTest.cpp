/*
 * Checks scrolling, masks and small controls by playing touches into a test window or setting
 * values directly, then reading offsets, delegate calls or rendered pixels. The paging tests share
 * a scroll view three pages wide whose delegate writes into `calls`; a test drags, lets any glide
 * end and looks at the resting offset and the calls made. The drawing tests render a view into an
 * image and read single pixels, whose colour or alpha tells which layers showed through. The last
 * tests cover reading geometry from text and swapping subviews.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/Path.h"
#include "support/UITestSupport.h"
#include "ui/ShapeMask.h"
#include "ui/UIButton.h"
#include "ui/UIPageControl.h"
#include "ui/UIScrollView.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using PagingTest = uitest::UITest;

// Writes down what a scroll view tells its delegate.
struct Calls : UIScrollViewDelegate {
  std::vector<std::string> names;
  std::vector<double> scrolledTo;
  void scrollViewDidScroll(UIScrollView& v) override { scrolledTo.push_back(v.contentOffset().x); }
  void scrollViewWillBeginDragging(UIScrollView&) override { names.push_back("willBeginDragging"); }
  void scrollViewDidEndDragging(UIScrollView&, bool decelerate) override {
    names.push_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(UIScrollView&) override { names.push_back("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(UIScrollView&) override { names.push_back("didEndDecelerating"); }
};

class ScrollPaging : public PagingTest {
 protected:
  void SetUp() override {
    PagingTest::SetUp();
    scroller->setPagingEnabled(true);
    // Three pages of 320, so the offsets a glide can rest at are 0, 320 and 640.
    scroller->setContentSize({320.0 * 3, 480});
    scroller->setDelegate(&calls);
    window->addSubview(scroller);
  }
  // Runs the main loop until the glide is over (a generous guard only).
  void settle() {
    // At most 600 steps of 1/60 s, ten seconds in all, so a glide that does not end fails the
    // checks after it instead of hanging the test.
    for (int i = 0; i < 600 && scroller->isDecelerating(); ++i) run(1.0 / 60);
  }
  std::shared_ptr<UIScrollView> scroller = std::make_shared<UIScrollView>(CGRect{0, 0, 320, 480});
  Calls calls;
};

TEST_F(ScrollPaging, LettingGoGlidesToTheNearestPageOrTheNextInAFlicksDirection) {
  // Content moves against the finger, and half a page is 160. A slow -120 reaches offset 120 and
  // falls back to 0; a slow -200 reaches 200 and goes on to 320. The flicks move just 60 in three
  // steps of 10 ms, so there the speed decides: from 320 a flick of -60 reaches 380, nearer to
  // 320, yet rests at 640.
  const struct {
    const char* what;
    double startOffset, dx;
    int steps;
    double stepTime;
    double rest;
  } cases[] = {
      {"slow, under half a page: back", 0, -120, 10, 0.1, 0},
      {"slow, past half a page: on", 0, -200, 10, 0.1, 320},
      {"flick forward a little: on", 0, -60, 3, 0.01, 320},
      {"flick backward a little: back", 320, 60, 3, 0.01, 0},
      {"flick forward from the middle: on", 320, -60, 3, 0.01, 640},
  };
  for (const auto& c : cases) {
    scroller->setContentOffset({c.startOffset, 0});
    // Cleared after the offset is set, so a notice from that jump does not count. Assigning in
    // place keeps the address the scroll view holds as its delegate.
    calls = Calls{};
    drag({200, 200}, {200 + c.dx, 200}, c.steps, c.stepTime);
    EXPECT_TRUE(scroller->isDecelerating()) << c.what;
    settle();
    EXPECT_EQ(scroller->contentOffset().x, c.rest) << c.what;
    EXPECT_EQ(calls.names, (std::vector<std::string>{"willBeginDragging", "didEndDragging decelerate",
                                                     "willBeginDecelerating", "didEndDecelerating"}))
        << c.what;
    ASSERT_FALSE(calls.scrolledTo.empty()) << c.what;
    EXPECT_EQ(calls.scrolledTo.back(), c.rest) << c.what;
  }
}

TEST_F(ScrollPaging, TheGlideScrollsAStepAFrame) {
  drag({200, 200}, {100, 200}, 10, 0.1);  // slowly, under half a page
  // Offsets recorded up to here came from the finger; those after it belong to the glide.
  const size_t atRelease = calls.scrolledTo.size();
  settle();
  // A step each frame of the glide, easing back towards 0 without overshooting.
  const std::vector<double> glide(calls.scrolledTo.begin() + long(atRelease), calls.scrolledTo.end());
  // The glide's length in seconds times 60 frames, with one step fewer allowed.
  EXPECT_GE(glide.size(), size_t(UIScrollView::kPagingGlide * 60) - 1);
  for (size_t i = 1; i < glide.size(); ++i) EXPECT_LT(glide[i], glide[i - 1]);
  EXPECT_EQ(glide.back(), 0);
}

TEST_F(ScrollPaging, ADragLetGoOnAPageDoesNotDecelerate) {
  // Out and back to where it began, held still before letting go.
  window->touchDown({200, 200});
  for (double x : {180.0, 150.0, 180.0, 200.0}) {
    run(0.05);
    window->touchMove({x, 200});
  }
  // The last moves still had speed, 20 points in 0.05 s. After this pause the release is a still
  // one, and with the offset back at 0 there is nothing to glide to.
  run(0.2);
  window->touchUp({200, 200});
  EXPECT_FALSE(scroller->isDecelerating());
  run(1);
  EXPECT_EQ(calls.names, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
  EXPECT_EQ(scroller->contentOffset().x, 0);
}

TEST_F(ScrollPaging, WithoutPagingItStopsWhereTheFingerLeavesIt) {
  scroller->setPagingEnabled(false);
  // As quick as a flick, 100 points in three steps of 10 ms, yet with paging off the offset stays
  // at 100 and no decelerating calls come.
  drag({200, 200}, {100, 200}, 3, 0.01);
  run(1);
  EXPECT_EQ(scroller->contentOffset().x, 100);
  EXPECT_EQ(calls.names, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
}

// A scroll view grown past the end of its content shows the content's end,
// not blank space; one that shrinks keeps its offset.
TEST_F(PagingTest, TheOffsetStaysInsideTheContentWhenTheViewChangesSize) {
  auto v = std::make_shared<UIScrollView>(CGRect{0, 0, 320, 100});
  v->setContentSize({320, 300});
  v->setContentOffset({0, 150});
  // The furthest offset is the content's height less the view's: 300 - 250 = 50, so 150 is pulled
  // back to 50. At height 400 the difference is negative and the offset becomes 0. At height 80
  // the limit is 220, so 120 stays.
  v->setFrame({0, 0, 320, 250});
  EXPECT_EQ(v->contentOffset(), (CGPoint{0, 50}));
  v->setFrame({0, 0, 320, 400});
  EXPECT_EQ(v->contentOffset(), (CGPoint{0, 0}));
  v->setFrame({0, 0, 320, 100});
  v->setContentOffset({0, 120});
  v->setFrame({0, 0, 320, 80});
  EXPECT_EQ(v->contentOffset(), (CGPoint{0, 120}));
}

TEST_F(PagingTest, ScrollingARectIntoSightMovesAsLittleAsItNeeds) {
  struct Case {
    double offset;
    CGRect rect;
    double to;
  };
  // The view is 100 high, so offset 100 shows 100 to 200. The rect from 180 ends at 224, and 224 -
  // 100 gives 124. The one from 580 ends at 624 and would ask for 524, but content of 600 allows
  // no more than 500.
  const Case cases[] = {
      {100, {0, 120, 320, 44}, 100},  // in sight: stays
      {100, {0, 180, 320, 44}, 124},  // below: its bottom comes to the bottom edge
      {100, {0, 60, 320, 44}, 60},    // above: its top comes to the top edge
      {100, {0, 150, 320, 200}, 150}, // taller than the view: its top shows
      {100, {0, 580, 320, 44}, 500},  // past the end: the content's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " to show " << c.rect.minY());
    auto v = std::make_shared<UIScrollView>(CGRect{0, 0, 320, 100});
    v->setContentSize({320, 600});
    v->setContentOffset({0, c.offset});
    v->scrollRectToVisible(c.rect, false);
    EXPECT_EQ(v->contentOffset().y, c.to);
  }
}

TEST_F(PagingTest, AnEvenOddMaskCutsAHoleThroughTheViewAndItsSubviews) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  root->setBackgroundColor(Color::white(1));
  auto dark = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  dark->setBackgroundColor(Color::black());
  dark->setAlpha(0.5);
  auto child = std::make_shared<UIView>(CGRect{0, 0, 100, 20});
  child->setBackgroundColor(Color{1, 0, 0, 1});
  dark->addSubview(child);
  root->addSubview(dark);

  auto mask = std::make_shared<ShapeMask>();
  mask->frame = {0, 0, 100, 100};
  mask->path.addRect({0, 0, 100, 100});
  // The ellipse lies inside the rectangle, so its points are covered twice, an even count, and
  // fall outside an even-odd fill. At y 10 it still reaches 12 points to either side of x 50, so
  // the pixel at (50, 10) is in the hole as well.
  mask->path.addEllipseInRect({30, 0, 40, 100});
  mask->evenOdd = true;
  dark->layer().setMask(mask);
  Image picture = renderView(*root, 1);
  EXPECT_NEAR(picture.pixel(50, 50).r, 1.0, 0.01);  // the hole: white shows
  EXPECT_NEAR(picture.pixel(50, 10).g, 1.0, 0.01);  // the child is cut too
  EXPECT_NEAR(picture.pixel(10, 50).r, 0.5, 0.01);  // darkened by half
  // View and child fade as one picture: opaque red at half over white gives green 0.5 and red 1.
  // If each were faded alone, the black behind the red would show and green would be 0.25.
  EXPECT_NEAR(picture.pixel(10, 10).g, 0.5, 0.01);  // the child's red over white, at half
  EXPECT_NEAR(picture.pixel(10, 10).r, 1.0, 0.01);

  // Filled nonzero, the ellipse is no hole; an empty path shows nothing.
  auto filled = std::make_shared<ShapeMask>(*mask);
  // Changed on a copy, so the mask already given to the layer keeps its rule. The centre is now
  // black at half over white, 0.5.
  filled->evenOdd = false;
  dark->layer().setMask(filled);
  EXPECT_NEAR(renderView(*root, 1).pixel(50, 50).r, 0.5, 0.01);
  // A default mask has an empty path, so the dark view vanishes and the white behind it reads 1.
  // Taking the mask away below brings the whole view back.
  dark->layer().setMask(std::make_shared<ShapeMask>());
  EXPECT_NEAR(renderView(*root, 1).pixel(10, 50).r, 1.0, 0.01);
  dark->layer().setMask(nullptr);
  EXPECT_NEAR(renderView(*root, 1).pixel(50, 50).r, 0.5, 0.01);
}

TEST_F(PagingTest, SettingAMaskRedrawsWhatTheViewShows) {
  auto dark = std::make_shared<UIView>(CGRect{10, 10, 50, 50});
  dark->setBackgroundColor(Color::black());
  window->addSubview(dark);
  // Empties the damage left by adding the view, so what is found below comes from setting the
  // mask.
  window->takeDamage();
  dark->layer().setMask(std::make_shared<ShapeMask>());
  ASSERT_FALSE(window->damage().empty());
  EXPECT_EQ(window->damage().front(), (CGRect{10, 10, 50, 50}));
}

TEST(PageControlTest, KeepsItsCurrentPageAmongItsPages) {
  UIPageControl control({0, 0, 100, 20});
  control.setNumberOfPages(4);
  control.setCurrentPage(3);
  EXPECT_EQ(control.currentPage(), 3);
  control.setCurrentPage(9);
  EXPECT_EQ(control.currentPage(), 3);
  // Pages count from 0, so two pages leave 1 as the last, and the current page drops from 3 to 1
  // without being set.
  control.setNumberOfPages(2);
  EXPECT_EQ(control.currentPage(), 1);
  control.setCurrentPage(-1);
  EXPECT_EQ(control.currentPage(), 0);
  // The lit dot is the current page's.
  control.setCurrentPage(1);
  Image picture = renderView(control, 1);
  // The control is 100 wide and two dots share its middle, each half a spacing from x 50. It has
  // no background here, so a pixel's alpha is the dot's own: 0.3 unlit, 1 lit.
  const double x0 = 50 - UIPageControl::kDotSpacing / 2, x1 = 50 + UIPageControl::kDotSpacing / 2;
  EXPECT_NEAR(picture.pixel(int(x0), 10).a, 0.3, 0.02);
  EXPECT_NEAR(picture.pixel(int(x1), 10).a, 1.0, 0.02);
}

TEST_F(PagingTest, AButtonShowingTouchesGlowsOnlyWhileTouched) {
  auto button = std::make_shared<UIButton>(CGRect{0, 0, 80, 50});
  button->setShowsTouchWhenHighlighted(true);
  window->addSubview(button);
  // With no title or background set, an untouched button draws nothing at its centre, so alpha
  // seen there later is the glow.
  EXPECT_EQ(renderView(*button, 1).pixel(40, 25).a, 0);
  window->touchDown({40, 25});
  const Image touched = renderView(*button, 1);
  EXPECT_NEAR(touched.pixel(40, 25).a, 0.8, 0.05);
  EXPECT_EQ(touched.pixel(2, 2).a, 0);  // beyond the glow's reach
  window->touchUp({40, 25});
  EXPECT_EQ(renderView(*button, 1).pixel(40, 25).a, 0);
}

TEST(GeometryStringsTest, ReadPointsAndRectanglesWrittenAsText) {
  EXPECT_EQ(CGPointFromString("{12, -3.5}"), (CGPoint{12, -3.5}));
  EXPECT_EQ(CGPointFromString("{+1,2}"), (CGPoint{1, 2}));
  // Text with a number missing gives the zero point, not (7, 0) from the part that could be read;
  // the rectangle short of a height below is likewise all zero.
  EXPECT_EQ(CGPointFromString("{7}"), CGPoint{});
  EXPECT_EQ(CGPointFromString(""), CGPoint{});
  EXPECT_EQ(CGRectFromString("{{160, 240}, {100, 60.5}}"), (CGRect{160, 240, 100, 60.5}));
  EXPECT_EQ(CGRectFromString("{{1, 2}, {3}}"), CGRect{});
  EXPECT_EQ(CGRectFromString("{{1e2, 2}, {3, 4}}"), (CGRect{100, 2, 3, 4}));
}

TEST(ExchangeSubviewsTest, SwapsTwoPlacesAndIgnoresIndicesPastTheEnd) {
  auto root = std::make_shared<UIView>();
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  for (auto& v : {a, b, c}) root->addSubview(v);
  root->exchangeSubviewAtIndex(0, 2);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<UIView>>{c, b, a}));
  // Three subviews end at index 2, so index 3 is out of range and the valid one, 1, must not move
  // either.
  root->exchangeSubviewAtIndex(1, 3);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<UIView>>{c, b, a}));
}

}  // namespace
}  // namespace plat
