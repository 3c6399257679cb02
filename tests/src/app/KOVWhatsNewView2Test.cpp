// The what's-new overlay over step tables of its own: what a step lights,
// begins, posts and shows; paging; a record too short to read; the
// entrance by device; closing.

#include "app/settings/KOVWhatsNewView2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "services/KOVAnalyticsClients.h"
#include "services/overlays/KOVHLButton.h"
#include "services/KOVRecordingAnalytics.h"
#include "support/AppTest.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::Value;

// A record: previous id, next id, image, title and event pairs.
Value step(const std::string& previous, const std::string& next, const std::string& title,
           Value::Array events = {}) {
  // Eight entries, the fewest a record may have to be read; their order is fixed, with the event
  // pairs last.
  return Value(Value::Array{Value(true), Value(previous), Value(next), Value("whatsnew_1"), Value(title),
                            Value(title + " in short"), Value(""), Value(std::move(events))});
}

Value pair(const std::string& name) {
  // The second entry goes out with the notification or event as its details; a pair without it is
  // skipped.
  return Value(Value::Array{Value(name), Value(Value::Dictionary{{"from", Value(name)}})});
}

// Gives each test a phone screen, a step table of its own, a recorder in place of the analytics
// clients and a list of the notifications posted, in order. Animations move on only when a test
// calls settle().
class KOVWhatsNewView2Test : public AppViewTest {
 protected:
  KOVWhatsNewView2Test() { settleSeconds = 0; }
  void SetUp() override {
    AppViewTest::SetUp();
    plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    // One recorder takes both client places, so a call can appear once for each client; timed()
    // therefore counts a single client's.
    KOVAnalyticsClients::install(&analytics_, &analytics_);
    Value table;
    table.set("1", step("", "", "Only"));
    table.set("10", step("", "11", "First", {pair("kOpenAllUnits")}));
    // The middle pair has a name but no details. Its name is observed below as well, so posting it
    // by mistake would show up in the list.
    table.set("11", step("10", "12", "Second", {pair("kA"), Value(Value::Array{Value("kShort")}), pair("kB")}));
    table.set("12", step("11", "", "Last"));
    Value shortRecord = step("", "", "Short");
    Value::Array cut = shortRecord.arrayValue();
    // Seven entries are left, one too few.
    cut.pop_back();
    table.set("13", Value(cut));
    // The main screen opens 101 for what's new and 102 for the instructions.
    table.set("101", step("", "", "News"));
    table.set("102", step("", "", "Help"));
    setBundleTable("WhatsNew2", table);
    reload();
    for (const char* name : {"kOpenAllUnits", "kA", "kB", "kShort", kCloseWhatsNew}) {
      plat::NotificationCenter::defaultCenter().addObserver(
          this, [this](const plat::Notification& n) { posted.push_back(n.name); }, name);
    }
  }
  void TearDown() override {
    // The observers hold a pointer to this fixture, so they must go before it does; a later post
    // would otherwise write into a destroyed list.
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    // The recorder is a member and dies with the fixture, so the clients must stop pointing at it
    // here.
    KOVAnalyticsClients::install(nullptr, nullptr);
    AppViewTest::TearDown();
  }
  // How often the "WhatsNew" timed event began and ended.
  int timed(const char* call) const {
    const auto& calls = analytics_.calls();
    return int(std::count_if(calls.begin(), calls.end(), [&](const KOVRecordingAnalytics::Call& c) {
      return c.client == "Orivo" && c.call == call && c.name == "WhatsNew";
    }));
  }
  // A second is longer than the entrance and the exit these tests wait for.
  static void settle() { run(1.0); }

  KOVRecordingAnalytics analytics_;
  std::vector<std::string> posted;
};

TEST_F(KOVWhatsNewView2Test, EachStepLightsBeginsAndPostsAsItsRecordSays) {
  struct Case {
    const char* what;
    int32_t id;
    bool found, closeShown, prevLit, nextLit;
    int begun;
    std::vector<std::string> posts;
    std::string title;
  };
  // The close button shows where no next step follows, and the timed event begins where no
  // previous step leads in. A single step is both, so it shows the button and begins the event; a
  // middle step does neither.
  const Case cases[] = {
      {"a single step", 1, true, true, false, false, 1, {}, "Only"},
      {"a first step", 10, true, false, false, true, 1, {"kOpenAllUnits"}, "First"},
      {"a middle step, a pair too short skipped", 11, true, false, true, true, 0, {"kA", "kB"}, "Second"},
      {"a last step", 12, true, true, true, false, 0, {}, "Last"},
      {"a missing id", 99, false, false, false, false, 0, {}, "Before"},
      {"a record under eight entries", 13, false, false, false, false, 0, {}, "Before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVWhatsNewView2 overlay({0, 0, 320, 480});
    // A title set beforehand shows whether a record was applied: a missing or short one must leave
    // it standing.
    overlay.lblTitle().setText("Before");
    // Emptied after the overlay is built, so that only what the load itself posts and logs is
    // counted.
    posted.clear();
    analytics_.clear();
    overlay.loadInstruction(c.id);
    settle();
    // The id asked for is kept even when no record answers to it, so only currentInstructionStep()
    // tells whether a step was found.
    EXPECT_EQ(overlay.currentIID(), c.id);
    EXPECT_EQ(overlay.currentInstructionStep() != nullptr, c.found);
    EXPECT_EQ(!overlay.btnClose().isHidden(), c.closeShown);
    EXPECT_EQ(overlay.btnPrev().turnOnLED(), c.prevLit);
    EXPECT_EQ(overlay.btnNext().turnOnLED(), c.nextLit);
    EXPECT_EQ(overlay.btnNext().imgHighlight().alpha(), c.nextLit ? 1.0 : 0.0);
    EXPECT_EQ(timed("beginEvent:"), c.begun);
    EXPECT_EQ(posted, c.posts);
    EXPECT_EQ(overlay.lblTitle().text(), c.title);
    EXPECT_EQ(overlay.imgInstruction().image().isNull(), !c.found);
  }
}

TEST_F(KOVWhatsNewView2Test, PagingFollowsTheIdsAndBackToTheFirstBeginsAgain) {
  KOVWhatsNewView2 overlay({0, 0, 320, 480});
  overlay.loadInstruction(10);
  // No settle() is needed between the turns: the id, the close button and the posts change within
  // the call.
  overlay.next();
  overlay.next();
  EXPECT_EQ(overlay.currentIID(), 12);
  EXPECT_FALSE(overlay.btnClose().isHidden());
  overlay.next();  // nothing further
  EXPECT_EQ(overlay.currentIID(), 12);
  overlay.prev();
  EXPECT_TRUE(overlay.btnClose().isHidden());
  // Goes through the button rather than prev(), so the button's own action is checked as well.
  overlay.btnPrev().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(overlay.currentIID(), 10);
  // Once for the first load of step 10 and once for the return to it; steps 11 and 12 begin
  // nothing.
  EXPECT_EQ(timed("beginEvent:"), 2);
  // The path is 10, 11, 12, 11, 10. Step 12 has no pairs, so the two visits to 11 stand next to
  // each other.
  EXPECT_EQ(posted, (std::vector<std::string>{"kOpenAllUnits", "kA", "kB", "kA", "kB", "kOpenAllUnits"}));
  // A missing step stops paging where it is.
  overlay.loadInstruction(99);
  overlay.next();
  EXPECT_EQ(overlay.currentIID(), 99);
}

// Every entrance brings the tip panel up and shows the close button,
// whichever step the overlay opens at and however often it has left: an
// overlay without them covers the screen with no way out.
TEST_F(KOVWhatsNewView2Test, ThePanelRisesToItsPlaceAtEveryEntrance) {
  struct Case {
    const char* what;
    plat::UserInterfaceIdiom idiom;
    plat::CGSize screen;
    int32_t id;
    double tipY, footerY;
  };
  // A footer at 520 lies below the overlay's 480 points, out of sight; only step 1 brings it up,
  // to 310. The panel's place depends on the device: the 4-inch phone has 88 points more height
  // than the 3.5-inch one and its panel rests 44 lower.
  const Case cases[] = {
      {"a 3.5-inch phone", plat::UserInterfaceIdiom::Phone, {320, 480}, 101, 409, 520},
      {"a 4-inch phone", plat::UserInterfaceIdiom::Phone, {320, 568}, 101, 453, 520},
      {"a tablet", plat::UserInterfaceIdiom::Pad, {768, 1024}, 101, 419, 520},
      {"the instructions' first step", plat::UserInterfaceIdiom::Phone, {320, 480}, 102, 409, 520},
      {"a middle step, as a turn carries it", plat::UserInterfaceIdiom::Pad, {768, 1024}, 11, 419, 520},
      {"a missing step", plat::UserInterfaceIdiom::Phone, {320, 568}, 99, 453, 520},
      {"step 1 raises the footer too", plat::UserInterfaceIdiom::Phone, {320, 480}, 1, 409, 310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    // The idiom and screen size are set before the overlay is made, as the panel's resting place
    // follows from them.
    plat::UIScreen::mainScreen().configure(c.screen, 2.0);
    auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
    auto overlay = std::make_shared<KOVWhatsNewView2>(plat::CGRect{0, 0, 320, 480});
    overlay->loadInstruction(c.id);
    // Shown, closed and shown again: the second entrance is as the first.
    for (int entrance = 1; entrance <= 2; ++entrance) {
      SCOPED_TRACE(testing::Message() << "entrance " << entrance);
      // The step is loaded once, before the first entrance. Closing sends the panel back down, so
      // the second pass shows that adding the view is enough to raise it again.
      root->addSubview(overlay);
      settle();
      EXPECT_EQ(overlay->viewTipSteps().frame().origin.y, c.tipY);
      EXPECT_EQ(overlay->viewFooter().frame().origin.y, c.footerY);
      EXPECT_EQ(overlay->btnClose().alpha(), 0.8);
      EXPECT_EQ(overlay->alpha(), 1);
      overlay->closeInstructions();
      settle();
      // Fatal, because the next entrance counts only if the overlay has really left its parent.
      ASSERT_EQ(overlay->superview(), nullptr);
    }
  }
}

TEST_F(KOVWhatsNewView2Test, ClosingEndsTheEventPostsAndLeavesAnimated) {
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  auto overlay = std::make_shared<KOVWhatsNewView2>(plat::CGRect{0, 0, 320, 480});
  overlay->loadInstruction(1);
  root->addSubview(overlay);
  settle();
  posted.clear();
  overlay->btnClose().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  // The post and the end of the timed event come with the click itself, while the view leaves only
  // when its animation is over. A listener therefore still finds the overlay in the view tree.
  EXPECT_EQ(posted, std::vector<std::string>{kCloseWhatsNew});
  EXPECT_EQ(timed("endEvent:"), 1);
  EXPECT_EQ(overlay->superview(), root.get());  // still sliding away
  settle();
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_TRUE(overlay->imgInstruction().image().isNull());
  // Back at 520, below the overlay's edge, from where the next entrance lifts it.
  EXPECT_EQ(overlay->viewTipSteps().frame().origin.y, 520);

  // The main screen's swap on a rotation: out at once, the other loads the same id.
  root->addSubview(overlay);
  // Unlike closeInstructions(), this leaves without an animation and keeps the current id, which
  // the landscape overlay then loads.
  overlay->remove();
  EXPECT_EQ(overlay->superview(), nullptr);
  KOVWhatsNewView2 landscape({0, 0, 480, 320});
  landscape.loadInstruction(overlay->currentIID());
  EXPECT_EQ(landscape.lblTitle().text(), "Only");
}

TEST_F(KOVWhatsNewView2Test, LooksAsExpectedOnItsFirstStep) {
  // The shipped table and pictures.
  std::filesystem::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/WhatsNew2.plist", bundle_ / "WhatsNew2.plist",
                             std::filesystem::copy_options::overwrite_existing);
  // Reads the copied table in place of the one SetUp stored.
  reload();
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  root->setBackgroundColor(plat::Color::white(1));
  auto overlay = std::make_shared<KOVWhatsNewView2>(plat::CGRect{0, 0, 320, 480});
  overlay->loadInstruction(101);
  root->addSubview(overlay);
  settle();
  // Step 101 is titled "News" in the fixture's own table, so this title proves that the shipped
  // one is in use before the pictures are compared.
  EXPECT_EQ(overlay->lblTitle().text(), "Six ways to see a note");
  expectMatchesReference(plat::renderView(*root, 2.0), "whats-new");
}

}  // namespace
