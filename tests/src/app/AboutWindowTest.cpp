// The about screen in a real window: the main screen's about request (the
// overlays' about button posts it) brings it up over the main screen, it
// draws, and a click on its close button takes it away again, however many
// promoted apps the content service lists and however slowly the desktop
// says which are installed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/KOVMainScreenEvents.h"
#include "app/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URLOpener.h"
#include "foundation/Value.h"
#include "services/KOVApplicationFileManager.h"
#include "services/about/KOVAboutAppCard.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutViewController2.h"
#include "support/MainScreenWindowTest.h"
#include "support/PromotedApps.h"
#include "support/SettingsWindow.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using AboutWindowTest = MainScreenWindowTest;
using apptest::settled;

TEST_F(AboutWindowTest, TheAboutButtonOpensTheScreenAndCloseReturnsToTheMainScreen) {
  startedThisVersionBefore();
  onTheMainScreen("about test", [&](apptest::ShownWindow& w) {
    plat::NotificationCenter::defaultCenter().post(kOpenInfo);
    auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about);
    const int before = w.window.framesDrawn();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return settled() && w.window.framesDrawn() > before; }));
    EXPECT_EQ(about->view()->frame(), w.root.bounds());  // it covers the main screen

    w.clickMiddle(*about->btnClose());
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return screen->presentedViewController() == nullptr && settled(); }));
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
    EXPECT_EQ(w.root.subviews().size(), 1u);  // only the main screen's view is left
  });
}

// Delivers a promoted-app list of `count` square cards of one app, whose
// scheme is "zelvoapp", as the content service's files arrive.
void deliverApps(size_t count) {
  plat::Value entry;
  entry.set("standard", true);
  entry.set("product", "app");
  ASSERT_TRUE(apptest::deliverPromotedApps(plat::Value(plat::Value::Array(count, entry))));
}

std::vector<KOVAboutAppCard*> cardsOf(KOVAboutViewController2& about) {
  std::vector<KOVAboutAppCard*> out;
  for (const auto& sub : about.viewAppList()->subviews())
    if (auto* card = dynamic_cast<KOVAboutAppCard*>(sub.get())) out.push_back(card);
  return out;
}

TEST_F(AboutWindowTest, ManyCardsOfASlowDesktopsAppNeitherHoldTheScreenNorGoUnanswered) {
  // The desktop's answer about a scheme takes 0.5 s; "zelvoapp" has a handler.
  testsupport::TempDir bin;
  ASSERT_TRUE(apptest::writeSlowDesktop(bin.path()));
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnvironment programs("PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin"));
  plat::URLOpener::shared().setBackend({});
  KOVApplicationFileManager::managerNamed("config")->setUp();
  testsupport::LogCapture leftOut("About page:");

  startedThisVersionBefore();
  onTheMainScreen("about test", [&](apptest::ShownWindow& w) {
    // Opens the about screen and waits for its first frame.
    const auto open = [&]() -> KOVAboutViewController2* {
      const int before = w.window.framesDrawn();
      plat::NotificationCenter::defaultCenter().post(kOpenInfo);
      auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
      EXPECT_NE(about, nullptr);
      EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return w.window.framesDrawn() > before; }));
      return about;
    };
    // Clicks its close button and waits until it has gone; then for the
    // rest of its cards' entry animation.
    double closedAfter = 0;
    const auto close = [&](KOVAboutViewController2& about) {
      const auto clicked = std::chrono::steady_clock::now();
      w.clickMiddle(*about.btnClose());
      const bool gone = testsupport::runMainLoopUntil([&] { return screen->presentedViewController() == nullptr; });
      closedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
      return gone && testsupport::runMainLoopUntil(settled);
    };
    // 60 cards of an app the desktop has not answered about yet.
    // It opens, and a click on its close button is answered, each within
    // 5 s (a bound against a held window, not a pace).
    deliverApps(60);
    const auto asked = std::chrono::steady_clock::now();
    KOVAboutViewController2* about = open();
    ASSERT_NE(about, nullptr);
    const double opened = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(close(*about));
    std::cout << "the about screen of 60 cards drew in " << opened << " s and closed " << closedAfter
              << " s after the click\n";
    EXPECT_LT(opened, 5) << "the about screen held the window as it opened";
    EXPECT_LT(closedAfter, 5) << "the about screen held the window after the click";

    // Once the desktop's one answer has come, every badge says so.
    about = open();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(cardsOf(*about).size(), 60u);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
      const auto cards = cardsOf(*about);
      return settled() && std::all_of(cards.begin(), cards.end(),
                                      [](KOVAboutAppCard* card) { return card->lblPrice()->text() == "OPEN"; });
    })) << "every badge to read OPEN";
    EXPECT_TRUE(plat::writeViewPNG(*about->view(), 2, std::string(ZELVO_BINARY_DIR) + "/about-60-cards.png"));
    ASSERT_TRUE(close(*about));

    // A list of 1,000: 64 cards, and one line about the others.
    deliverApps(1000);
    about = open();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(cardsOf(*about).size(), 64u);
    ASSERT_TRUE(close(*about));
    EXPECT_EQ(leftOut.lines(),
              std::vector<std::string>{"About page: 1000 promoted apps listed, the 936 after the first 64 left out"});
  });
  plat::URLOpener::shared().setBackend({});
}

}  // namespace
