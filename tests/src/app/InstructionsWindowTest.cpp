// The main screen's instructions and what's new in a real window, clicked as
// a user clicks them: each time the overlay comes up it shows its caption
// panel (title, arrows) on screen, its close button takes it away, the
// screen stays free for the next click, and the user's tile comes back.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/displays/KOVStrobeViewController.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVWhatsNewView2.h"
#include "services/overlays/KOVHLButton.h"
#include "support/MainScreenWindowTest.h"
#include "support/SettingsWindow.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using apptest::settled;

using apptest::runUntil;

class InstructionsWindowTest : public MainScreenWindowTest {
 protected:
  KOVWhatsNewView2& overlay() const { return dynamic_cast<KOVWhatsNewView2&>(*screen->viewInstruction()); }
  bool overlayUp() const { return overlay().superview() != nullptr && settled(); }

  // The overlay is up on the step titled `title`, and the frame on screen
  // shows its caption panel where it belongs.
  void expectCaption(apptest::ShownWindow& w, const std::string& title) {
    // The frame on screen holds the caption panel as it stands once none of
    // its area waits to be drawn. The tile behind it may go on changing, so
    // the screen as a whole need never be undamaged, and once nothing
    // changes no further frame comes.
    const auto captionDrawn = [&] {
      plat::UIView& caption = overlay().viewTipSteps();
      const plat::CGPoint at = caption.convertPointToView({0, 0}, nullptr);
      const plat::CGRect shown{at.x, at.y, caption.bounds().size.width, caption.bounds().size.height};
      for (const plat::CGRect& damaged : w.root.damage())
        if (damaged.intersects(shown)) return false;
      return true;
    };
    ASSERT_TRUE(runUntil([&] { return overlayUp() && captionDrawn(); }));
    EXPECT_EQ(overlay().lblTitle().text(), title);
    ASSERT_EQ(overlay().viewTipSteps().frame().minY(), KOVWhatsNewView2::tipPanelY());
    ASSERT_GT(apptest::shownShare(w.window, overlay().viewTipSteps(), true), 0.98);
  }

  // ">" `steps` times, each waited for, then the close button on the last step.
  void pageToTheEndAndClose(apptest::ShownWindow& w, int steps) {
    for (int i = 0; i < steps; ++i) {
      const int32_t before = overlay().currentIID();
      w.clickMiddle(overlay().btnNext());
      ASSERT_TRUE(runUntil([&] { return overlay().currentIID() != before && settled(); }));
    }
    ASSERT_FALSE(overlay().btnClose().isHidden());
    EXPECT_GT(overlay().btnClose().alpha(), 0.5);
    w.clickMiddle(overlay().btnClose());
    ASSERT_TRUE(runUntil([&] { return overlay().superview() == nullptr && settled(); }));
  }
};

TEST_F(InstructionsWindowTest, EachOpeningShowsTheCaptionAndAfterThreeRoundsSettingsStillOpens) {
  // A first start: what's new is up over the screen.
  onTheMainScreen("instructions test", [&](apptest::ShownWindow& w) {
    ASSERT_NO_FATAL_FAILURE(expectCaption(w, "Six ways to see a note"));
    ASSERT_NO_FATAL_FAILURE(pageToTheEndAndClose(w, 2));
    EXPECT_FALSE(screen->isInstrShowed());

    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(testing::Message() << "opening " << round);
      w.clickMiddle(*screen->btnInfo());
      ASSERT_NO_FATAL_FAILURE(expectCaption(w, "Play a note"));
      ASSERT_NO_FATAL_FAILURE(pageToTheEndAndClose(w, 3));
      EXPECT_FALSE(screen->isInstrShowed());
    }

    w.clickMiddle(*screen->btnSetting());
    EXPECT_TRUE(runUntil([&] {
      return dynamic_cast<KOVSettingNavView*>(screen->presentedViewController()) != nullptr && settled();
    }));
  });
}

TEST_F(InstructionsWindowTest, ClosingTheInstructionsBringsBackTheStoredStrobe) {
  // A later start, after "zelvo --tile strobe".
  startedThisVersionBefore();
  ViewController::storeFirstRunDefaults();
  KOVSettings::defaultSettings().setTilesIndex(2);
  onTheMainScreen("instructions test", [&](apptest::ShownWindow& w) {
    ASSERT_NE(dynamic_cast<KOVStrobeViewController*>(screen->ttClr()), nullptr);
    w.clickMiddle(*screen->btnInfo());
    ASSERT_NO_FATAL_FAILURE(expectCaption(w, "Play a note"));
    EXPECT_NE(dynamic_cast<KOVTuningViewController*>(screen->ttClr()), nullptr);  // the needle meanwhile
    ASSERT_NO_FATAL_FAILURE(pageToTheEndAndClose(w, 3));
    ASSERT_TRUE(runUntil([&] {
      return dynamic_cast<KOVStrobeViewController*>(screen->ttClr()) != nullptr && settled();
    }));
    EXPECT_EQ(screen->ttClr()->view()->window(), &w.root);
    EXPECT_EQ(KOVSettings::defaultSettings().tilesIndex(), 2);
  });
}

}  // namespace
