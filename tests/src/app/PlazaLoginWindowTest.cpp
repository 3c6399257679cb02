// The Plaza login in a real window: the program's session shows the login
// dialog the start-up root binds, the stand-in's login page draws in it,
// and a click on the page's button submits the form and opens the session.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <vector>

#include "app/KOVPlazaSessionBinding.h"
#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZDialogView.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVProfilePicture.h"
#include "support/FakeMouse.h"
#include "support/WindowClick.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

// The test needs a real X display, a local login server and the program's own session binding. It
// sets them up in that order, drives the login with a mouse click, and then puts the global state
// back.
TEST(PlazaLoginWindow, AClickOnTheLoginPagesButtonOpensTheSession) {
  testsupport::Xvfb xserver;
  // Without an X server the test is skipped, with the reason printed, and not counted as a
  // failure.
  if (xserver.display().empty()) GTEST_SKIP() << xserver.reason();
  // DISPLAY and the fake mouse name the same server, so the clicks reach the display that the
  // window opens on.
  testsupport::ScopedEnvironment display("DISPLAY", xserver.display());
  apptest::FakeMouse mouse(xserver.display());
  ASSERT_TRUE(mouse.isOpen());

  testsupport::TempDir home;
  // The home moves to a temporary directory before the defaults, settings and disk cache are
  // reset, so that what they read and write from here on belongs to this test.
  plat::setHomeDirectory(home.path());
  plat::UserDefaults::resetStandardUserDefaults();
  PZSettings::resetForTesting();
  PZSettings::setShouldAutoPublishInstall(false);
  PZDataDiskCache::resetSharedCacheForTesting();
  testsupport::PlazaServer server;
  server.serveDialogs({"window-token", std::string("3600")});
  // The server has to be running by now, because its address becomes the base domain. Domain and
  // app ID are both set before the session is created and opened.
  PZUtility::setBaseDomain(server.baseDomain());
  PZSettings::setDefaultAppID("1234567890");
  bindPlazaSessions();

  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  {
#if defined(__SANITIZE_ADDRESS__)
    // Leak reports are switched off for what is allocated while this object lives, which is the
    // whole block with the window and the session.
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"login test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto session = KOVPlazaSession::create();
    std::vector<KOVPlazaSession::State> states;
    session->openWithCompletionHandler(
        [&](KOVPlazaSession&, KOVPlazaSession::State state, const auto&) { states.push_back(state); });

    // The dialog comes up over the window and its page draws its button.
    PZDialogView* dialog = nullptr;
    // The dialog is looked for on each turn, as the first child of the root's topmost subview, and
    // kept once found. The wait then goes on until the page has a button area and no animation
    // runs, because a point worked out while the dialog still moves could miss the button.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
      if (!dialog && !root->subviews().empty() && !root->subviews().back()->subviews().empty()) {
        dialog = dynamic_cast<PZDialogView*>(root->subviews().back()->subviews()[0].get());
      }
      return dialog && !dialog->webView().buttonAreas().empty() && plat::UIView::animationsInFlight() == 0;
    }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    // The area is in the web view's own coordinates. The click adds the window's place on the
    // screen, since the mouse works on the whole display.
    const plat::CGRect button = dialog->webView().buttonAreas()[0].area;
    apptest::clickView(mouse, wx, wy, dialog->webView(), {button.midX(), button.midY()});

    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !states.empty(); }));
    // Comparing the whole vector also shows that the handler has run just once by now.
    EXPECT_EQ(states, std::vector{KOVPlazaSession::State::Open});
    EXPECT_TRUE(session->isOpen());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return root->subviews().empty(); })) << "the dialog went";
  }
  // The makers, shared instances and caches are static and outlive the test, so they are cleared
  // for the tests that run after it in the same process.
  KOVPlazaSession::setMaker({});
  KOVProfilePicture::setMaker({});
  PZGraphRequestStarter::setShared(nullptr);
  PZAppBridge::setSharedInstance(nullptr);
  PZLoginDialog::setMaker(nullptr);
  PZSession::resetActiveSessionForTesting();
  PZDataDiskCache::resetSharedCacheForTesting();
  PZUtility::resetForTesting();
  PZSettings::resetForTesting();
  plat::UserDefaults::resetStandardUserDefaults();
  plat::setHomeDirectory("");
}

}  // namespace
