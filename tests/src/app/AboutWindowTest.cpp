// The about screen in a real window: the main screen's about request (the
// overlays' about button posts it) brings it up over the main screen, it
// draws, and a click on its close button takes it away again, however many
// promoted apps the content service lists and however slowly the desktop
// says which are installed.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/KOVMainScreenEvents.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "services/KOVApplicationFileManager.h"
#include "services/KOVFileUpdate.h"
#include "services/about/KOVAboutAppCard.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutAppViewController.h"
#include "services/about/KOVAboutViewController2.h"
#include "support/AppTest.h"
#include "support/FakeMouse.h"
#include "support/WindowClick.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using AboutWindowTest = AppTest;

TEST_F(AboutWindowTest, TheAboutButtonOpensTheScreenAndCloseReturnsToTheMainScreen) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  apptest::FakeMouse mouse(server.display());
  ASSERT_TRUE(mouse.isOpen());

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  startedThisVersionBefore();
  auto screen = std::make_shared<ViewController>(tuning, tone);
  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(screen);
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"about test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto settled = [] { return plat::UIView::animationsInFlight() == 0; };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > 0 && settled(); }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);

    plat::NotificationCenter::defaultCenter().post(kOpenInfo);
    auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about);
    const int before = window.framesDrawn();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return settled() && window.framesDrawn() > before; }));
    EXPECT_EQ(about->view()->frame(), root->bounds());  // it covers the main screen

    apptest::clickMiddle(mouse, wx, wy, *about->btnClose());
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return screen->presentedViewController() == nullptr && settled(); }));
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
    EXPECT_EQ(root->subviews().size(), 1u);  // only the main screen's view is left
  }
}

// Delivers a promoted-app list of `count` square cards of one app, whose
// scheme is "zelvoapp", into the configuration folder, as the content
// service's files arrive.
void deliverApps(size_t count) {
  const std::string dir = KOVAboutAppViewController::configDirectory();
  plat::Value product;
  product.set("link", "https://store.example/app/id111");
  product.set("uri", "zelvoapp://");
  product.set("price", 1);
  plat::Value products;
  products.set("app", product);
  plat::Value entry;
  entry.set("standard", true);
  entry.set("product", "app");
  plat::Value list;
  list.set("Apps", plat::Value(plat::Value::Array(count, entry)));
  for (const auto& [name, value] : {std::pair{KOVAboutAppViewController::kAppPptFileName, products},
                                    std::pair{KOVAboutAppViewController::kAppListFileName, list}}) {
    ASSERT_TRUE(plat::writePropertyList(dir + "/" + name, value));
    plat::Value info;
    info.set("ManagerName", "config");
    info.set(KOVApplicationFileNameKey, name);
    plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  }
}

std::vector<KOVAboutAppCard*> cardsOf(KOVAboutViewController2& about) {
  std::vector<KOVAboutAppCard*> out;
  for (const auto& sub : about.viewAppList()->subviews())
    if (auto* card = dynamic_cast<KOVAboutAppCard*>(sub.get())) out.push_back(card);
  return out;
}

TEST_F(AboutWindowTest, ManyCardsOfASlowDesktopsAppNeitherHoldTheScreenNorGoUnanswered) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  apptest::FakeMouse mouse(server.display());
  ASSERT_TRUE(mouse.isOpen());
  // The desktop's answer about a scheme takes 0.5 s; "zelvoapp" has a handler.
  testsupport::TempDir bin;
  testsupport::writeFile(bin / "xdg-mime", "#!/bin/sh\nsleep 0.5\n"
                                           "[ \"$3\" = x-scheme-handler/zelvoapp ] && echo app.desktop\nexit 0\n");
  chmod((bin / "xdg-mime").c_str(), 0755);
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnvironment programs("PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin"));
  plat::URLOpener::shared().setBackend({});
  KOVApplicationFileManager::managerNamed("config")->setUp();
  testsupport::LogCapture leftOut("About page:");

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  startedThisVersionBefore();
  auto screen = std::make_shared<ViewController>(tuning, tone);
  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(screen);
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"about test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto settled = [] { return plat::UIView::animationsInFlight() == 0; };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > 0 && settled(); }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    // Opens the about screen and waits for its first frame.
    const auto open = [&]() -> KOVAboutViewController2* {
      const int before = window.framesDrawn();
      plat::NotificationCenter::defaultCenter().post(kOpenInfo);
      auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
      EXPECT_NE(about, nullptr);
      EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > before; }));
      return about;
    };
    // Clicks its close button and waits until it has gone; then for the
    // rest of its cards' entry animation.
    double closedAfter = 0;
    const auto close = [&](KOVAboutViewController2& about) {
      const auto clicked = std::chrono::steady_clock::now();
      apptest::clickMiddle(mouse, wx, wy, *about.btnClose());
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
  }
  plat::URLOpener::shared().setBackend({});
}

}  // namespace
