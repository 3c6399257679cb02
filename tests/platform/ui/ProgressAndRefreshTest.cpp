/*
 * Checks a progress bar's fill, a refresh control's spinner and two signals of the application
 * object. Views are set up directly and read back as frames, flags or a rendered image, while the
 * clock is run by hand to catch an animation halfway. The application test counts what its
 * observers hear and removes them again, since the application and the notification centre are
 * shared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "support/UITestSupport.h"
#include "ui/UIApplication.h"
#include "ui/UIProgressView.h"
#include "ui/UIRefreshControl.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using ProgressAndRefreshTest = uitest::UITest;

TEST_F(ProgressAndRefreshTest, AProgressBarFillsItsShareClampedAndAnimated) {
  auto bar = std::make_shared<UIProgressView>(UIProgressView::Style::Bar);
  bar->setFrame({0, 0, 200, 9});
  struct Case {
    float set, kept;
  };
  // Values outside 0 to 1 are clamped: 1.5 keeps 1 and fills all 200 points, -2 keeps 0 and fills
  // none. The last case leaves the bar empty for the animation that follows.
  for (const Case c : {Case{0.25f, 0.25f}, Case{1.5f, 1.0f}, Case{-2.0f, 0.0f}}) {
    bar->setProgress(c.set);
    EXPECT_FLOAT_EQ(bar->progress(), c.kept);
    EXPECT_DOUBLE_EQ(bar->fill().frame().size.width, 200 * c.kept);
  }
  // `progress` gives the new value at once; the width on screen trails it, growing from 0 to 100,
  // half of 200.
  bar->setProgress(0.5f, true);
  EXPECT_FLOAT_EQ(bar->progress(), 0.5f);
  run(0.1);
  const double midway = bar->fill().presentationBounds().size.width;
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 100);
  run(0.3);
  EXPECT_DOUBLE_EQ(bar->fill().presentationBounds().size.width, 100);
  bar->setFrame({0, 0, 100, 9});  // the fill follows the bar's size
  // The fill is resized by layout, which is made to happen here rather than waited for: half of
  // 100 is 50.
  bar->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(bar->fill().frame().size.width, 50);

  auto refresh = std::make_shared<UIRefreshControl>();
  refresh->beginRefreshing();
  EXPECT_TRUE(refresh->isRefreshing());
  EXPECT_TRUE(refresh->spinner().isAnimating());
  refresh->endRefreshing();
  EXPECT_FALSE(refresh->spinner().isAnimating());
  EXPECT_TRUE(refresh->spinner().isHidden());

  // Looked at: a track with a third filled, a refresh strip spinning.
  auto root = std::make_shared<UIView>(CGRect{0, 0, 220, 100});
  root->setBackgroundColor(Color::white(1));
  bar->setFrame({10, 10, 200, 9});
  bar->setProgress(1.0f / 3);
  root->addSubview(bar);
  refresh->setFrame({0, 30, 220, UIRefreshControl::kHeight});
  refresh->beginRefreshing();
  root->addSubview(refresh);
  Image picture = renderView(*root, 2);
  // The picture is written to a file when the environment names one; the test itself asks just
  // that an image was made.
  if (const char* out = std::getenv("ZELVO_UI_SNAPSHOT")) picture.writePNG(out);
  EXPECT_FALSE(picture.isNull());
}

TEST_F(ProgressAndRefreshTest, TheApplicationTellsOfRealActivityChangesAndPostsMemoryWarnings) {
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  std::vector<bool> heard;
  auto token = app.observeNetworkActivityIndicator([&](bool visible) { heard.push_back(visible); });
  // Five settings make three calls: a value equal to the current one is not reported, and the
  // first `true` is a change from the state after the reset.
  for (bool v : {true, true, false, false, true}) app.setNetworkActivityIndicatorVisible(v);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  // The observer writes into the local `heard`, so it must go before the test returns; the
  // application lives on.
  app.removeNetworkActivityIndicatorObserver(token);
  app.reset();
  EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());

  int warnings = 0;
  auto warned = NotificationCenter::defaultCenter().addObserverForName(
      UIApplicationDidReceiveMemoryWarningNotification, nullptr, [&](const Notification&) { ++warnings; });
  app.receiveMemoryWarning();
  EXPECT_EQ(warnings, 1);
  NotificationCenter::defaultCenter().removeObserver(warned);
}

}  // namespace
}  // namespace plat
