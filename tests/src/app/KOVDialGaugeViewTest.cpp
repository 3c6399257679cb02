/*
 * Checks a round gauge that splits two "/"-separated strings into names and marks and places them
 * as labels around its edge. The tests measure each label's angle and distance from the centre,
 * then try strings that are too short, too long or empty. The last test changes the strings of a
 * live gauge and counts subviews, since each rebuild must remove the labels of the one before.
 */
#include "app/displays/KOVDialGaugeView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "testsupport/LogCapture.h"
#include "ui/UILabel.h"

namespace {

// The angle of a label's centre around the gauge's centre, degrees
// clockwise from the top, in [0, 360).
double angleOf(const KOVDialGaugeView& g, const plat::UILabel& l) {
  const double dx = l.center().x - g.bounds().width() / 2, dy = l.center().y - g.bounds().height() / 2;
  // View y grows downwards, so swapping the arguments and negating dy makes 0 the top and
  // clockwise positive. A label straight to the left gives -90, returned as 270. The small
  // tolerance keeps rounding noise at the top near 0 instead of near 360.
  double a = std::atan2(dx, -dy) * 180 / std::numbers::pi;
  return a < -1e-9 ? a + 360 : a;
}

TEST(DialGaugeTest, NamesGoClockwiseFromTheTopWithTheirMarks) {
  struct Case {
    std::string names, marks;
    double step;
  };
  // The step is in whole degrees: 360 / 7 is cut to 51, so the seventh name sits at 306 and the
  // gap back to the top is 54. The twelve-name row's marks end in "/", which makes a thirteenth
  // entry that gets no label.
  const Case cases[] = {
      {"C/C/D/D/E/F/F/G/G/A/A/B", " /♯/ /♯/ / /♯/ /♯/ /♯/ /", 30},
      {"Do/Re/Mi/Fa/Sol/La/Si", "a/b/c/d/e/f/g", 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    KOVDialGaugeView g(100, c.names, c.marks);
    EXPECT_EQ(g.frame(), (plat::CGRect{0, 0, 200, 200}));
    EXPECT_FALSE(g.isUserInteractionEnabled());
    const size_t n = static_cast<size_t>(std::count(c.names.begin(), c.names.end(), '/')) + 1;
    ASSERT_EQ(g.names().size(), n);
    ASSERT_EQ(g.marks().size(), n);
    EXPECT_EQ(g.subviews().size(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
      const plat::UILabel& name = *g.names()[i];
      const plat::UILabel& mark = *g.marks()[i];
      EXPECT_NEAR(angleOf(g, name), c.step * static_cast<double>(i), 1e-3) << i;
      // The label centres lie on the circle of radius 100 itself, so the names reach partly
      // outside the 200 by 200 frame.
      EXPECT_NEAR(std::hypot(name.center().x - 100, name.center().y - 100), 100, 1e-3);
      EXPECT_EQ(name.font(), plat::Font::systemFont(15));
      EXPECT_EQ(mark.font(), plat::Font::systemFont(11));
      EXPECT_EQ(name.textColor(), KOVDialGaugeView::kTextColor);
      // The mark sits at the name's upper right.
      EXPECT_EQ(mark.frame().minX(), name.frame().maxX());
      EXPECT_EQ(mark.frame().minY(), name.frame().minY() - 1);
    }
  }
}

TEST(DialGaugeTest, ShortOrEmptyStringsStillGiveOneLabelPerName) {
  // Fewer marks than names: the rest have empty marks.
  KOVDialGaugeView g(80, "A/B/C", "x");
  ASSERT_EQ(g.marks().size(), 3u);
  EXPECT_EQ(g.marks()[0]->text(), "x");
  EXPECT_EQ(g.marks()[1]->text(), "");
  EXPECT_EQ(g.marks()[2]->text(), "");
  // A trailing "/" in the marks adds an entry that is not used.
  KOVDialGaugeView trailing(80, "A/B", "1/2/");
  EXPECT_EQ(trailing.marks().size(), 2u);
  // No names at all: one empty name at the top.
  KOVDialGaugeView empty(80, "", "");
  // Splitting an empty string still yields one entry, so the name count is separators plus one
  // here as well. Its centre is at (80, 0), the top of a gauge of radius 80.
  ASSERT_EQ(empty.names().size(), 1u);
  EXPECT_EQ(empty.names()[0]->text(), "");
  EXPECT_NEAR(empty.names()[0]->center().x, 80, 1e-9);
  EXPECT_NEAR(empty.names()[0]->center().y, 0, 1e-9);
}

TEST(DialGaugeTest, RebuildsLeaveOneSetOfLabels) {
  KOVDialGaugeView g;
  g.initDialGauge(60, "A/B/C/D", "1/2/3/4");
  EXPECT_EQ(g.radius(), 60);
  g.setStringA("E/F");
  EXPECT_EQ(g.names().size(), 2u);
  // Two names and two marks; labels left over from the four-name gauge would raise this count.
  EXPECT_EQ(g.subviews().size(), 4u);
  g.setStringB("x/y");
  EXPECT_EQ(g.subviews().size(), 4u);
  EXPECT_EQ(g.marks()[1]->text(), "y");

  std::vector<std::string> logged;
  {
    // The capture lasts only for this block, so the lines are copied out before it ends. Removal
    // logs the names "E" and "F" but not the marks.
    testsupport::LogCapture log;
    g.removeAllLabel();
    logged = log.lines();
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"E", "F"}));
  EXPECT_TRUE(g.subviews().empty());
  EXPECT_TRUE(g.names().empty());
}

}  // namespace
