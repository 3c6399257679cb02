// A pushed notice in a real window. Its picture comes from the content
// service: a legal one may still take seconds to decode, and the window
// answers the user meanwhile; the notice shows once its picture is there.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KeyedArchive.h"
#include "foundation/Value.h"
#include "graphics/Image.h"
#include "services/notices/KOVCustomView.h"
#include "services/notices/KOVNotifController.h"
#include "services/notices/KOVNotifHost.h"
#include "services/notices/KOVNotifNames.h"
#include "support/AppTest.h"
#include "support/FakeMouse.h"
#include "support/SettingsWindow.h"
#include "testsupport/TestImages.h"
#include "ui/UIButton.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using plat::Value;

class NoticeWindowTest : public AppTest {
 protected:
  void TearDown() override {
    KOVNotifController::sharedNotifControl().setHost(nullptr);
    AppTest::TearDown();
  }

  // The content service delivers a notice of the picture at (20, 40), 280 x 340.
  void deliverNotice(const std::vector<uint8_t>& picture) {
    const Value package = Value::Dictionary{
        {"Img", Value(picture)},
        {"Frame", Value::Dictionary{{"x", 20}, {"y", 40}, {"w", 280}, {"h", 340}}},
    };
    plat::KeyedArchiver archiver;
    archiver.encodeValue(kKOVNotifRootKey, package);
    writeFile((home_ / "Library/Caches/config" / kKOVNotifPackageName).string(), archiver.finishEncoding());
  }
};

// The picture, an 8000 x 8000 progressive JPEG of about 1 MB, is within
// every bound yet takes seconds to decode. A click on a button beside the
// notice, made while the notice is being made, is answered before the
// notice shows: an order, not a time. Were the picture decoded on the main
// thread, the click would wait for it and find the notice already up.
TEST_F(NoticeWindowTest, AClickWhileTheNoticesPictureDecodesIsAnsweredBeforeTheNoticeShows) {
  const std::vector<uint8_t> picture = testsupport::makeJPEG(8000, 8000, false, 0, true);
  std::cout << "the notice's picture: 8000 x 8000, " << picture.size() << " bytes\n";
  deliverNotice(picture);

  auto screen = std::make_shared<plat::UIViewController>();
  screen->view()->setBackgroundColor(plat::Color::white(0.93));
  auto button = std::make_shared<plat::UIButton>(plat::CGRect{20, 400, 280, 60});
  button->setBackgroundColor(plat::Color::rgb255(80, 182, 6));
  screen->view()->addSubview(button);
  const auto shownNotice = [&]() -> KOVCustomView* {
    for (const auto& v : screen->view()->subviews()) {
      if (auto* notice = dynamic_cast<KOVCustomView*>(v.get())) return notice;
    }
    return nullptr;
  };
  bool clicked = false, noticeWhenClicked = false;
  button->addTarget(
      nullptr,
      [&](plat::UIControl&) {
        clicked = true;
        noticeWhenClicked = shownNotice() != nullptr;
      },
      plat::kControlEventTouchUpInside);

  apptest::inWindow("notice test", screen, [&](apptest::ShownWindow& w) {
    KOVNotifController& notices = KOVNotifController::sharedNotifControl();
    notices.setHost(
        std::make_shared<KOVWindowNotifHost>(std::static_pointer_cast<plat::UIWindow>(w.root.shared_from_this())));
    const plat::CGPoint at = button->convertPointToView({140, 30}, nullptr);
    w.mouse.moveTo(w.wx + int(at.x), w.wy + int(at.y));

    // The user clicks from the moment the program starts making the notice.
    const char* display = std::getenv("DISPLAY");
    apptest::FakeMouse hand(display ? display : "");
    ASSERT_TRUE(hand.isOpen());
    std::atomic<bool> making{false};
    std::thread user([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!making && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      hand.press();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      hand.release();
    });
    making = true;
    notices.checkNewNotifView();
    const bool came = apptest::runUntil([&] { return clicked && shownNotice() && apptest::settled(); }, 120);
    user.join();
    ASSERT_TRUE(came) << "never came: the click's answer and the notice (clicked: " << clicked
                      << ", notice: " << (shownNotice() != nullptr) << ")";
    EXPECT_FALSE(noticeWhenClicked) << "the click waited for the notice's picture to decode";
    KOVCustomView& notice = *shownNotice();
    EXPECT_EQ(notice.img().pixelWidth(), 8000);
    EXPECT_EQ(notice.img().pixelHeight(), 8000);
    EXPECT_EQ(notice.frame(), (plat::CGRect{20, 40, 280, 340}));

    // What the user sees: the picture over the screen, the button below it.
    const int drawn = w.window.framesDrawn();
    notice.setNeedsDisplay();
    ASSERT_TRUE(apptest::runUntil([&] { return w.window.framesDrawn() > drawn; })) << "never came: a frame";
    const plat::Image frame = w.window.readFrame();
    EXPECT_TRUE(frame.writePNG(std::string(ZELVO_BINARY_DIR) + "/notice-window.png"));
    // The picture's middle: half red, half green, a little blue.
    const plat::Color middle = frame.pixel(160, 210);
    EXPECT_NEAR(middle.r, 0.5, 0.1);
    EXPECT_NEAR(middle.g, 0.5, 0.1);
    EXPECT_NEAR(middle.b, 0.25, 0.1);
    EXPECT_EQ(frame.pixel(160, 430), (plat::Color::rgb255(80, 182, 6)));
  });
}

}  // namespace
