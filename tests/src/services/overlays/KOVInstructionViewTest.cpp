/*
 * Drives the instruction overlay and its controller through a small page table written to a
 * temporary bundle. Loading a page fills the title, image and arrows, posts the page's
 * notifications and starts a fade, during which further load requests are dropped; tests therefore
 * let virtual time pass between page turns. Notifications and analytics calls are recorded and
 * compared with what the step should cause. The controller test adds the hand-over between the
 * upright and the wide overlay, and the last two tests compare rendered pages with stored
 * pictures.
 */
#include "services/overlays/KOVInstructionView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
#include "services/overlays/KOVHLButton.h"
#include "services/overlays/KOVInstructionRecord.h"
#include "services/overlays/KOVInstructionViewController.h"
#include "services/social/KOVWebViewController.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"
#include "ui/UIDevice.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

using plat::Value;

namespace {

// Builds a full record of eight entries. The second and third hold the neighbouring page ids as
// text, where an empty string means there is no page on that side; the last holds the notification
// pairs.
Value record(const char* previous, const char* next, const char* title, Value notifications) {
  return Value::Array{"", previous, next, "instruction_1", title, "sub " + std::string(title), "", notifications};
}

Value pair(const char* name) { return Value::Array{name, Value::Dictionary{{"page", name}}}; }

// Records the names posted of the given set.
struct PostedNames {
  std::vector<std::string> names;
  // Registers this object as the observer for the watched names, so other posts are not recorded.
  // The callbacks capture this, so the object must stay where it is until the destructor removes
  // them.
  explicit PostedNames(std::initializer_list<const char*> watched) {
    for (const char* name : watched) {
      plat::NotificationCenter::defaultCenter().addObserver(
          this, [this](const plat::Notification& n) { names.push_back(n.name); }, name);
    }
  }
  ~PostedNames() { plat::NotificationCenter::defaultCenter().removeObserver(this); }
};

class InstructionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    // One recorder fills both client slots, so a call's client field is what tells the two apart.
    KOVAnalyticsClients::install(&analytics, &analytics);
    // A small table: 1 -> 2 -> 3, a short record, a short pair.
    Value table = Value::Dictionary{
        {"1", record("", "2", "One", Value::Array{pair("evOne"), pair("evOneMore")})},
        {"2", record("1", "3", "Two", Value::Array{pair("evTwo"), Value::Array{"evHalf"}})},
        {"3", record("2", "", "Three", Value::Array{})},
        {"4", Value::Array{"", "", "", "img", "Short", "", ""}},
    };
    ASSERT_TRUE(plat::writePropertyList(bundle / "instructions.plist", table));
    plat::writePropertyList(bundle / "Info.plist", Value::Dictionary{{"CFBundleIdentifier", "com.example.test"}});
    std::filesystem::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/instruction_1.png", bundle / "instruction_1.png");
    // The bundle is switched after its files are written, so a test body starts with the table and
    // image in place.
    plat::Bundle::setMainBundlePath(bundle.path());
  }
  // Pending work runs first, while the temporary bundle and the recorder are still installed. The
  // recorder is a member of the fixture, so it must be uninstalled here, before the fixture is
  // destroyed and the installed pointers dangle.
  void TearDown() override {
    plat::RunLoop::main().runFor(2);
    plat::Bundle::setMainBundlePath({});
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::Clock::useRealTime();
  }
  // Outlasts the page fade. Without it the next loadInstruction(), next() or prev() would fall
  // within the fade and be dropped.
  static void settle() { plat::RunLoop::main().runFor(0.4); }
  // Returns the Zephra event names since the last call and then empties the whole log, the other
  // client's calls included. Two calls in a row therefore give an empty second list.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& call : analytics.calls()) {
      if (call.client == "Zephra") names.push_back(call.name);
    }
    analytics.clear();
    return names;
  }

  testsupport::TempDir bundle;
  KOVRecordingAnalytics analytics;
};

// A record needs all eight entries and a list in the last one; otherwise read() yields nothing. A
// bad pair costs just that pair: of pair("a"), a one-entry array and {3, 4}, whose name is a
// number, one notification remains.
TEST_F(InstructionViewTest, ReadsRecordsAndLeavesShortOnesOut) {
  const struct {
    Value record;
    bool usable;
    size_t notifications;
  } cases[] = {
      {record("", "2", "T", Value::Array{pair("a"), pair("b")}), true, 2},
      {record("", "2", "T", Value::Array{pair("a"), Value::Array{"half"}, Value::Array{3, 4}}), true, 1},
      {Value::Array{"", "", "", "img", "T", "", ""}, false, 0},  // seven entries
      {record("", "", "T", "not a list"), false, 0},
      {"not a record", false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto read = KOVInstructionRecord::read(cases[i].record);
    EXPECT_EQ(read.has_value(), cases[i].usable) << i;
    if (read) {
      EXPECT_EQ(read->notifications.size(), cases[i].notifications) << i;
    }
  }
  // The id is the leading number of the text, so "12ab" gives 12, and text without one gives 0.
  for (auto [text, id] : std::vector<std::pair<std::string, int32_t>>{{"102", 102}, {"12ab", 12}, {"x", 0}, {"-3", -3}}) {
    EXPECT_EQ(KOVInstructionRecord::pageId(text), id) << text;
  }
}

TEST_F(InstructionViewTest, PagesThroughTheTableAndDropsRequestsDuringTheFade) {
  auto overlay = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, 320, 480});
  PostedNames posts({"evOne", "evOneMore", "evTwo", "evHalf"});
  overlay->loadInstruction(1);
  EXPECT_EQ(posts.names, (std::vector<std::string>{"evOne", "evOneMore"}));  // at once
  EXPECT_EQ(overlay->lblTitle().text(), "One");
  EXPECT_TRUE(overlay->btnPrev().isHidden());
  EXPECT_FALSE(overlay->btnNext().isHidden());
  EXPECT_EQ(events(), std::vector<std::string>{"Instruction_Open"});

  overlay->loadInstruction(2);  // within the fade: dropped whole
  EXPECT_EQ(overlay->currentIID(), 1);
  // Still the two posts of page 1: a dropped request posts nothing either.
  EXPECT_EQ(posts.names.size(), 2u);
  settle();
  EXPECT_EQ(overlay->imgInstruction().image().isNull(), false);

  overlay->next();
  EXPECT_EQ(overlay->currentIID(), 2);
  EXPECT_EQ(posts.names.back(), "evTwo");  // the short pair is skipped
  EXPECT_FALSE(overlay->btnPrev().isHidden());
  settle();
  overlay->prev();  // back on the first page: logged again
  // The log was emptied after page 1 first opened. Page 2 has been shown since, yet there is one
  // event, so it comes from the return to page 1.
  EXPECT_EQ(events(), std::vector<std::string>{"Instruction_Open"});
  settle();
  overlay->next();
  settle();
  overlay->next();
  settle();
  EXPECT_EQ(overlay->currentIID(), 3);
  EXPECT_TRUE(overlay->btnNext().isHidden());
  overlay->next();  // the last page: nothing
  EXPECT_EQ(overlay->currentIID(), 3);

  // A missing page and a short record keep what shows, with the id.
  for (int32_t id : {99, 4}) {
    // A failed load starts no fade: id 4 is requested straight after 99 without settling and is
    // still taken up. The id changes but no step is current, so prev() has no neighbour to go to
    // and leaves the id alone.
    overlay->loadInstruction(id);
    EXPECT_EQ(overlay->currentIID(), id);
    EXPECT_FALSE(overlay->currentInstructionStep());
    EXPECT_EQ(overlay->lblTitle().text(), "Three");
    overlay->prev();
    EXPECT_EQ(overlay->currentIID(), id);
  }
}

// A finger across the overlay in a window: a swipe to the left turns to the
// next page, one to the right back to the previous one, as the arrows do.
TEST_F(InstructionViewTest, SwipingLeftTurnsToTheNextPageAndRightToThePreviousOne) {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  auto overlay = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, 320, 480});
  window->addSubview(overlay);
  overlay->loadInstruction(1);
  settle();
  // Sends the finger in four equal moves, 0.01 seconds apart: from 260 to 60 it passes 210, 160
  // and 110. The overlay is reached through the window, as a real touch would be. Settling at the
  // end lets the fade finish so that the following swipe is not dropped.
  auto swipe = [&](double fromX, double toX) {
    const double y = 200;
    window->touchDown({fromX, y});
    for (int i = 1; i <= 4; ++i) {
      plat::RunLoop::main().runFor(0.01);
      window->touchMove({fromX + (toX - fromX) * i / 4, y});
    }
    window->touchUp({toX, y});
    settle();
  };
  struct Step {
    const char* what;
    double fromX, toX;
    int32_t page;
  };
  // The steps build on one another, each starting from the page the last one left. The third and
  // sixth swipe past an end of the table and must stay on pages 3 and 1.
  const Step steps[] = {
      {"left", 260, 60, 2},  {"left", 260, 60, 3},  {"left on the last page", 260, 60, 3},
      {"right", 60, 260, 2}, {"right", 60, 260, 1}, {"right on the first page", 60, 260, 1},
  };
  for (const Step& step : steps) {
    swipe(step.fromX, step.toX);
    EXPECT_EQ(overlay->currentIID(), step.page) << step.what << " after page " << &step - steps;
  }
  EXPECT_EQ(overlay->lblTitle().text(), "One");
}

TEST_F(InstructionViewTest, AWideOverlayAsksForTheLandscapeImage) {
  plat::Bundle::setMainBundlePath({});  // the real bundle: its images and their "L" variants
  // The wide image is chosen when the width exceeds the height. A square frame is not wide, so 320
  // by 320 gets the 640-pixel image, and 480 by 320 the 600-pixel one.
  for (auto [frame, expectedWidth] :
       std::vector<std::pair<plat::CGRect, int>>{{{0, 0, 480, 320}, 600}, {{0, 0, 320, 320}, 640}}) {
    auto overlay = std::make_shared<KOVInstructionView>(frame);
    overlay->loadInstruction(102);
    settle();
    ASSERT_FALSE(overlay->imgInstruction().image().isNull());
    EXPECT_EQ(overlay->imgInstruction().image().pixelWidth(), expectedWidth);
  }
}

TEST_F(InstructionViewTest, RemovingAndLoadingTheOtherOverlayPostsTheNotificationsAgain) {
  auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  auto portrait = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, 320, 480});
  auto landscape = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, 480, 320});
  host->addSubview(portrait);
  PostedNames posts({"evOne"});
  portrait->loadInstruction(1);
  settle();
  // remove() detaches the overlay at once, without a fade, and leaves the page id readable for the
  // hand-over below.
  portrait->remove();
  EXPECT_EQ(portrait->superview(), nullptr);
  EXPECT_FALSE(portrait->imgInstruction().image().isNull());  // kept
  landscape->loadInstruction(portrait->currentIID());
  EXPECT_EQ(posts.names, (std::vector<std::string>{"evOne", "evOne"}));

  // The close button logs, posts and fades the overlay out.
  host->addSubview(landscape);
  PostedNames closed({kCloseInstructions});
  settle();
  // Drops the event logged when the page opened, so that the first call left is the one closing
  // makes.
  analytics.clear();
  landscape->closeInstructions();
  EXPECT_EQ(closed.names, std::vector<std::string>{kCloseInstructions});
  const auto calls = analytics.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().client, "Zephra");
  EXPECT_EQ(calls.front().name, "Instruction_Close");
  EXPECT_EQ(calls.front().argument, (Value::Dictionary{{"pageid", 1}}));
  // The notification and the log entry come at once, but the overlay stays in its host until the
  // fade ends. Only then is it detached and its image released, unlike after remove().
  EXPECT_EQ(landscape->superview(), host.get());
  plat::RunLoop::main().runFor(0.3);
  EXPECT_EQ(landscape->superview(), nullptr);
  EXPECT_TRUE(landscape->imgInstruction().image().isNull());
}

// Keeps the calls in one list so that their order can be checked, with the orientation number in
// the adjust entries.
struct InstructionDelegateCalls : KOVInstructionViewControllerDelegate {
  std::vector<std::string> calls;
  void instructionLoadedWithView(KOVInstructionView&) override { calls.push_back("loaded"); }
  void instructionClosed() override { calls.push_back("closed"); }
  void adjustLoadedView(KOVInstructionView&, plat::InterfaceOrientation o) override {
    calls.push_back("adjust " + std::to_string(int(o)));
  }
};

TEST_F(InstructionViewTest, TheControllerCarriesThePageToTheOtherOverlayWhenTheInterfaceTurns) {
  int orientation = 1;
  // The source reads the local variable by reference, so changing orientation below is enough to
  // turn the interface for the controller.
  KOVInstructionViewController::setStatusBarOrientationSource([&] { return orientation; });
  KOVInstructionViewController& controller = KOVInstructionViewController::sharedInstructionController();
  InstructionDelegateCalls heard;
  controller.setDelegate(&heard);
  auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  controller.showInView(host, 2);
  EXPECT_EQ(controller.viewInstruction().superview(), host.get());
  // The delegate adjusts the overlay before it hears that the page is loaded.
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"adjust 1", "loaded"}));
  settle();

  // The new value must be in place before the post, as the controller reads the orientation when
  // the notification arrives.
  orientation = 3;
  plat::NotificationCenter::defaultCenter().post(plat::kDeviceOrientationDidChangeNotification);
  EXPECT_TRUE(controller.isHorizontaled());
  EXPECT_EQ(controller.viewInstruction().superview(), nullptr);
  EXPECT_EQ(controller.viewInstructionH().superview(), host.get());
  EXPECT_EQ(controller.viewInstructionH().currentIID(), 2);
  EXPECT_EQ(heard.calls.back(), "adjust 3");

  plat::NotificationCenter::defaultCenter().post(kGetMoreHelp);
  // "Get more help" opens the FAQ page over the instruction controller.
  EXPECT_NE(dynamic_cast<KOVWebViewController*>(controller.presentedViewController()), nullptr);
  controller.dismissViewController(false);
  plat::NotificationCenter::defaultCenter().post(kCloseInstructions);
  EXPECT_FALSE(controller.isInstrShowed());
  EXPECT_EQ(heard.calls.back(), "closed");

  // The controller is shared and outlives this test, while the host, the delegate and the
  // orientation variable are locals. Each tie to them is cut here: the overlay leaves the host,
  // the delegate is cleared, and the source no longer refers to the variable.
  controller.viewInstructionH().remove();
  controller.setDelegate(nullptr);
  KOVInstructionViewController::setStatusBarOrientationSource([] { return 0; });
}

// Page 102 of the real table, in both shapes.
plat::Image pageOneHundredTwo(const plat::CGRect& frame) {
  // Replaces the fixture's temporary bundle, which has no page 102. The caller must be a fixture
  // test, since the wait below relies on its virtual clock.
  plat::Bundle::setMainBundlePath({});
  auto window = std::make_shared<plat::UIWindow>(frame);
  window->setBackgroundColor(plat::Color::rgb255(30, 30, 34));
  auto overlay = std::make_shared<KOVInstructionView>(frame);
  window->addSubview(overlay);
  overlay->loadInstruction(102);
  // Lets the fade finish, so that the picture shows the page fully opaque.
  plat::RunLoop::main().runFor(0.4);
  return plat::renderView(*window, 1.0);
}

TEST_F(InstructionViewTest, PageOneHundredTwoInPortraitMatchesItsReferencePicture) {
  EXPECT_REFERENCE_PICTURE(pageOneHundredTwo({0, 0, 320, 480}), "instruction-portrait.png");
}

TEST_F(InstructionViewTest, PageOneHundredTwoInLandscapeMatchesItsReferencePicture) {
  EXPECT_REFERENCE_PICTURE(pageOneHundredTwo({0, 0, 480, 320}), "instruction-landscape.png");
}

}  // namespace
