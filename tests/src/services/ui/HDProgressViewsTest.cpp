/*
 * Renders the round and bar progress views to a bitmap at one pixel a point and probes chosen
 * pixels to see how far each shape is filled. Tables pair a progress value with pixels that must
 * be solid or nearly empty, which pins the start, the direction and the end of the fill without a
 * reference picture. A separate test looks at colours, and the last checks that setters mark their
 * view for redrawing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "services/ui/HDBarProgressView.h"
#include "services/ui/HDRoundProgressView.h"
#include "ui/ViewRenderer.h"

using plat::Color;
using plat::Image;

namespace {

// Probes pixel centres of a picture at one pixel a point.
struct Probe {
  double x, y;
  bool filled;  // opaque white there, else (nearly) empty
};

// Only alpha is compared, not colour. A value between 0.2 and 0.9 fails either way, so probes must
// stay clear of antialiased edges; the ring's faint track counts as empty because its alpha is
// below 0.2.
void expectProbes(plat::UIView& view, const std::vector<Probe>& probes, const std::string& what) {
  const Image picture = plat::renderView(view, 1.0);
  for (const Probe& p : probes) {
    // The cast drops any fraction, so a probe names the pixel whose top left corner is at that
    // point: 18,2 covers x 18 to 19 and y 2 to 3.
    const Color c = picture.pixel(int(p.x), int(p.y));
    if (p.filled) {
      EXPECT_GT(c.a, 0.9) << what << " at " << p.x << "," << p.y;
    } else {
      EXPECT_LT(c.a, 0.2) << what << " at " << p.x << "," << p.y;
    }
  }
}

TEST(HDRoundProgressViewTest, DrawsThePieAndTheRingOfTheProgress) {
  const struct {
    bool annular;
    float progress;
    std::vector<Probe> probes;
  } cases[] = {
      // Pie: the outline always, the white wedge clockwise from the top.
      {false, 0.0f, {{18, 2, true}, {24, 12, false}, {12, 12, false}, {18, 26, false}}},
      {false, 0.25f, {{24, 12, true}, {12, 12, false}, {24, 26, false}}},
      {false, 1.0f, {{24, 12, true}, {12, 12, true}, {12, 26, true}, {24, 26, true}}},
      // Ring: a faint full ring, the progress over it from the top.
      {true, 0.0f, {{18, 2, false}, {34, 18, false}, {18, 18, false}}},
      {true, 0.5f, {{34, 18, true}, {2, 18, false}, {18, 18, false}}},
      {true, 1.0f, {{34, 18, true}, {2, 18, true}, {18, 34, true}, {18, 18, false}}},
  };
  for (const auto& c : cases) {
    HDRoundProgressView view;
    // The probe coordinates assume this default size, with the centre at 18.5. A progress of 0.25
    // therefore fills the quarter up and to the right, where 24,12 lies, and leaves 24,26 below it
    // empty.
    ASSERT_EQ(view.bounds(), (plat::CGRect{0, 0, 37, 37}));
    view.setAnnular(c.annular);
    view.setProgress(c.progress);
    expectProbes(view, c.probes, std::string(c.annular ? "ring " : "pie ") + std::to_string(c.progress));
  }
}

TEST(HDRoundProgressViewTest, TheWedgeStaysWhiteWhateverTheTint) {
  HDRoundProgressView view;
  view.setProgressTintColor(Color{1, 0, 0, 1});
  view.setProgress(0.5f);
  const Image picture = plat::renderView(view, 1.0);
  // Half progress fills the right half, so 24,18 lies inside the wedge, while 18,1 lies on the
  // outline at the top. The tint must reach the outline only.
  EXPECT_EQ(picture.pixel(24, 18), Color::white(1.0));  // wedge
  const Color outline = picture.pixel(18, 1);
  EXPECT_GT(outline.r, 0.9);
  EXPECT_LT(outline.g, 0.2);
}

TEST(HDBarProgressViewTest, FillsTheLeftCapThenTheBarThenTheRightCap) {
  const struct {
    float progress;  // a = 120 x progress
    std::vector<Probe> probes;
  } cases[] = {
      {0.0f, {{6, 10, false}, {60, 10, false}}},
      {0.05f, {{5, 10, true}, {9, 10, true}, {11, 10, false}}},  // a = 6: the whole half disc to x = 10
      {0.02f, {{5, 10, true}, {9, 10, true}, {11, 10, false}}},  // any a below 10 likewise
      {0.5f, {{5, 10, true}, {30, 5, true}, {59, 10, true}, {59, 14, true}, {61, 10, false}}},
      {0.95f, {{60, 10, true}, {109, 10, true}, {113, 10, true}, {112, 7, true}, {115, 9, false}, {115, 11, false}}},
  };
  // With a = 120 x progress, 0.5 ends the fill at 60, between the probes at 59 and 61, and 0.95
  // ends it at 114 inside the right cap, between 113 and 115.
  for (const auto& c : cases) {
    HDBarProgressView view;
    ASSERT_EQ(view.bounds(), (plat::CGRect{0, 0, 120, 20}));
    view.setProgress(c.progress);
    expectProbes(view, c.probes, "bar " + std::to_string(c.progress));
    // The outline is drawn whatever the progress.
    expectProbes(view, {{60, 2, true}, {60, 18, true}, {2, 10, true}, {118, 10, true}}, "outline");
  }
}

// Each setter is handed the value the view already holds, so a shortcut that skips equal values
// would fail here.
TEST(HDProgressViewsTest, EverySetterRedrawsEvenWithTheValueHeld) {
  HDRoundProgressView round;
  HDBarProgressView bar;
  const std::vector<std::pair<plat::UIView*, std::function<void()>>> setters = {
      {&round, [&] { round.setProgress(round.progress()); }},
      {&round, [&] { round.setAnnular(round.isAnnular()); }},
      {&round, [&] { round.setProgressTintColor(round.progressTintColor()); }},
      {&round, [&] { round.setBackgroundTintColor(round.backgroundTintColor()); }},
      {&bar, [&] { bar.setProgress(bar.progress()); }},
      {&bar, [&] { bar.setLineColor(bar.lineColor()); }},
      {&bar, [&] { bar.setProgressColor(bar.progressColor()); }},
      {&bar, [&] { bar.setProgressRemainingColor(bar.progressRemainingColor()); }},
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    // Rendering clears the redraw flag before each setter, so a flag seen afterwards comes from
    // that setter and not from an earlier one.
    plat::renderView(*setters[i].first, 1.0);
    ASSERT_FALSE(setters[i].first->needsDisplay());
    setters[i].second();
    EXPECT_TRUE(setters[i].first->needsDisplay()) << "setter " << i;
  }
}

}  // namespace
