// Tooltips: where the bubble goes, how long it stays, what the login
// tooltip asks before it shows, and how both styles look either way up.
#include "plaza/dialogs/PZTooltipView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PlazaFixture.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/dialogs/PZLoginTooltipView.h"
#include "testsupport/ReferencePicture.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::CGRect;

// The cases share this set-up but not its state: each test gets a fresh fixture object, and with
// it an empty parent of 320 by 480 points, whose edges the bubble is kept inside.
class Tooltip : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    parent->setBackgroundColor(plat::Color::white(1));
  }
  void TearDown() override {
    plat::RunLoop::main().runFor(1);  // animations end before the clock goes back
    PlazaFixture::TearDown();
  }
  // Runs the main loop over `seconds` of virtual time.
  static void pass(double seconds) {
    // The clock moves in steps of 0.05 s with one turn of the loop after each, so timers and
    // animations see time pass gradually. Rounding in the sum of `t` can add a step: pass(0.5)
    // takes eleven. Checks near a deadline therefore need more than 0.05 s of room.
    for (double t = 0; t < seconds; t += 0.05) {
      plat::Clock::advanceBy(0.05);
      plat::RunLoop::main().runOnce(0);
    }
  }
  std::shared_ptr<plat::UIView> parent = std::make_shared<plat::UIView>(CGRect{0, 0, 320, 480});
};

// The spot's x is held between 24 and 320 - 24 = 296: asked for 5 it becomes 24, asked for 318 it
// becomes 296. The bubble itself keeps 5 points from the parent's sides.
TEST_F(Tooltip, ClampsTheArrowAndKeepsTheBubbleOnScreen) {
  auto tooltip = PZTooltipView::create(std::nullopt, "Short", PZTooltipStyleBlue);
  tooltip->presentInView(*parent, {5, 200}, PZTooltipArrowDown);
  pass(0.5);  // sprung out: the transform is back to none
  EXPECT_EQ(tooltip->positionInView().x, 24);
  EXPECT_EQ(tooltip->frame().minX(), 5);
  // The bubble's size is checked against the label's and not as fixed numbers, so these lines hold
  // whatever size the font gives the text.
  const CGRect label = tooltip->textLabel().frame();
  EXPECT_EQ(label.minX(), 16.5);
  EXPECT_EQ(label.minY(), 16.5);
  EXPECT_EQ(tooltip->frame().width(), label.width() + 53);
  EXPECT_EQ(tooltip->frame().height(), label.height() + 34);
  EXPECT_EQ(tooltip->frame().maxY(), 203) << "the bottom 3 below the spot";

  // At the right edge the bubble moves left; pointing up it hangs 3 above the spot.
  tooltip->presentInView(*parent, {318, 40}, PZTooltipArrowUp);
  pass(0.5);
  EXPECT_EQ(tooltip->positionInView().x, 320 - 17 - 7);
  EXPECT_LE(tooltip->frame().maxX(), 320 - 5);
  EXPECT_EQ(tooltip->frame().minY(), 37);
  // Pointing up, the label starts one point lower than the 16.5 it has when pointing down.
  EXPECT_EQ(tooltip->textLabel().frame().minY(), 17.5);

  // A long message wraps at 185 points.
  tooltip->setMessage("New! You're in control - choose what info you want to share with apps.");
  // No time passes after setMessage, so the label of a tooltip already on screen has to be
  // measured again within that call.
  EXPECT_LE(tooltip->textLabel().bounds().width(), 185);
  EXPECT_GT(tooltip->textLabel().bounds().height(), 20);
}

// The spot lies on the button's edge that faces the bubble. A button at y 10 with height 30 gives
// 10 + 30 = 40 and an upward arrow; one at y 300 has room above, so the arrow points down at its
// top edge, 300.
TEST_F(Tooltip, PointsUpFromBelowAViewNearTheTop) {
  struct Case {
    double y;
    bool up;
    double spotY;
  };
  for (const Case& c : {Case{10, true, 40}, Case{300, false, 300}}) {
    SCOPED_TRACE(c.y);
    auto button = std::make_shared<plat::UIView>(CGRect{100, c.y, 100, 30});
    parent->addSubview(button);
    auto tooltip = PZTooltipView::create("Tip", "Log in here", PZTooltipStyleGrey);
    tooltip->presentFromView(*button);
    EXPECT_EQ(tooltip->pointingUp(), c.up);
    EXPECT_EQ(tooltip->positionInView().y, c.spotY);
    // The tooltip goes into the button's superview, not into the button, which is why a view
    // without a superview can show none.
    EXPECT_EQ(tooltip->superview(), parent.get());
    // Both views leave the shared parent, so that the second case starts with an empty one.
    button->removeFromSuperview();
    tooltip->removeFromSuperview();
  }
  // A view without a superview: shown nowhere, nothing scheduled.
  plat::UIView alone(CGRect{0, 0, 10, 10});
  auto tooltip = PZTooltipView::create(std::nullopt, "x", PZTooltipStyleBlue);
  tooltip->presentFromView(alone);
  EXPECT_EQ(tooltip->superview(), nullptr);
}

// A space parts tagline and message, and the tagline's length counts it: "New!" has four
// characters and gives 5. A tagline that already ends in a space gets no second one, so "New! "
// gives 5 as well.
TEST_F(Tooltip, TheTaglineStandsBeforeTheMessageInItsOwnColour) {
  struct Case {
    std::optional<std::string> tagline;
    std::string text;
    size_t taglineLength;
  };
  for (const Case& c : std::vector<Case>{{"New!", "New! Choose", 5}, {"New! ", "New! Choose", 5},
                                         {std::nullopt, "Choose", 0}, {"", "Choose", 0}}) {
    auto tooltip = PZTooltipView::create(c.tagline, "Choose", PZTooltipStyleBlue);
    EXPECT_EQ(tooltip->textLabel().text(), c.text);
    EXPECT_EQ(tooltip->textLabel().taglineLength(), c.taglineLength);
  }
}

// The six seconds run from the presentation. The checks at about 5.9 and 6.1 s stand on either
// side of the deadline, with more room than one step of pass().
TEST_F(Tooltip, FadesAfterSixSecondsOrWhenTappedButNeverTwice) {
  auto tooltip = PZTooltipView::create(std::nullopt, "Fades", PZTooltipStyleBlue);
  tooltip->presentInView(*parent, {160, 200}, PZTooltipArrowDown);
  pass(5.9);
  EXPECT_EQ(tooltip->superview(), parent.get());
  EXPECT_FALSE(tooltip->isFadingOut());
  pass(0.2);
  EXPECT_TRUE(tooltip->isFadingOut());
  pass(0.4);
  EXPECT_EQ(tooltip->superview(), nullptr);
  // The flag has to fall once the fade is over, since the same tooltip is presented again below.
  EXPECT_FALSE(tooltip->isFadingOut());

  // Presented again with no duration: it stays until tapped; a second
  // dismiss during the fade does nothing.
  tooltip->setDisplayDuration(0);
  tooltip->presentInView(*parent, {160, 200}, PZTooltipArrowDown);
  // Five times the default stay, to show that a duration of 0 means no timer and not an immediate
  // fade.
  pass(30);
  EXPECT_EQ(tooltip->superview(), parent.get());
  tooltip->onTapInTooltip();
  pass(0.1);
  // This comes in the middle of the fade that the tap began. The tooltip must still be gone about
  // 0.35 s after the tap.
  tooltip->dismiss();
  EXPECT_TRUE(tooltip->isFadingOut());
  pass(0.25);
  EXPECT_EQ(tooltip->superview(), nullptr);
}

// Writes down what the tooltip asks and announces, in order, and gives the answer that the case
// has set.
class LoginTooltipRecorder : public PZLoginTooltipViewDelegate {
 public:
  // Tells the tooltip whether the question below may be put at all. Without an answer it must not
  // be, because reading the empty optional there would be undefined.
  bool answersShouldAppear() const override { return answer.has_value(); }
  bool loginTooltipViewShouldAppear(PZLoginTooltipView&, bool eligible) override {
    // `eligible` is what the tooltip had concluded before asking, so the record shows both that
    // conclusion and, by what follows, whether the delegate overruled it.
    calls.push_back(std::string("should appear ") + (eligible ? "yes" : "no"));
    return *answer;
  }
  void loginTooltipViewWillAppear(PZLoginTooltipView&) override { calls.push_back("will appear"); }
  void loginTooltipViewWillNotAppear(PZLoginTooltipView&) override { calls.push_back("will not appear"); }
  std::optional<bool> answer;
  std::vector<std::string> calls;
};

// Force comes first: no fetch, no delegate call, the default message. Otherwise the fetched
// settings and the compatibility switch give a verdict, and a delegate that answers has the last
// word on it, as "vetoed" (yes turned to no) and "failed but wanted" (no turned to yes) show.
TEST_F(Tooltip, TheLoginTooltipShowsAsTheSettingsAndItsDelegateDecide) {
  struct Case {
    std::string name;
    bool force;
    std::optional<std::string> settings;  // none: the fetch fails
    bool compatibility;
    std::optional<bool> answer;
    bool shown;
    std::vector<std::string> heard;
  };
  const std::string enabled = R"({"gdpv4_nux_enabled":true,"gdpv4_nux_content":"From the server"})";
  const std::string disabled = R"({"gdpv4_nux_enabled":false})";
  const std::vector<Case> cases = {
      {"forced", true, disabled, false, false, true, {}},
      {"enabled", false, enabled, false, std::nullopt, true, {"will appear"}},
      {"disabled", false, disabled, false, std::nullopt, false, {"will not appear"}},
      {"compatibility", false, enabled, true, std::nullopt, false, {"will not appear"}},
      {"vetoed", false, enabled, false, false, false, {"should appear yes", "will not appear"}},
      {"failed but wanted", false, std::nullopt, false, true, true, {"should appear no", "will appear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases without force expect exactly one request each, so what the case before fetched or
    // queued must not carry over.
    PZUtility::resetForTesting();
    PZSettings::enablePlatformCompatibility(c.compatibility);
    starter->requests.clear();
    auto delegate = std::make_shared<LoginTooltipRecorder>();
    delegate->answer = c.answer;
    auto tooltip = PZLoginTooltipView::create();
    tooltip->setForceDisplay(c.force);
    tooltip->setDelegate(delegate);
    tooltip->presentInView(*parent, {160, 200}, PZTooltipArrowDown);
    if (!c.force) {
      // An assertion that ends the test, because back() on an empty list would be undefined.
      ASSERT_EQ(starter->requests.size(), 1u);
      if (c.settings) {
        // The test calls the completion itself, so the answer arrives inside this call and the
        // checks below need no turn of the loop.
        starter->requests.back().completion(
            PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(c.settings->c_str())), std::nullopt);
      } else {
        starter->requests.back().completion(PZGraphValue(), plat::Error(PZSDKDomain, 5));
      }
    } else {
      EXPECT_TRUE(starter->requests.empty());
      EXPECT_EQ(tooltip->message(), PZLoginTooltipView::kDefaultMessage);
    }
    EXPECT_EQ(tooltip->superview() != nullptr, c.shown);
    EXPECT_EQ(delegate->calls, c.heard);
    if (c.name == "enabled") {
      EXPECT_EQ(tooltip->message(), "From the server");
    }
    tooltip->removeFromSuperview();
  }
  // The switch is static and outlives the fixture, so it is left off for the tests that follow.
  PZSettings::enablePlatformCompatibility(false);
}

TEST_F(Tooltip, BothStylesEitherWayUpMatchTheirReferencePicture) {
  struct Case {
    uint64_t style, direction;
    const char* name;
  };
  for (const Case& c : {Case{PZTooltipStyleBlue, PZTooltipArrowDown, "plaza/tooltip_blue_down.png"},
                        Case{PZTooltipStyleGrey, PZTooltipArrowUp, "plaza/tooltip_grey_up.png"},
                        Case{PZTooltipStyleBlue, PZTooltipArrowUp, "plaza/tooltip_blue_up.png"},
                        Case{PZTooltipStyleGrey, PZTooltipArrowDown, "plaza/tooltip_grey_down.png"}}) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<plat::UIView>(CGRect{0, 0, 240, 90});
    host->setBackgroundColor(plat::Color::white(0.93));
    auto tooltip = PZTooltipView::create("New!", "Choose what you share with apps.", c.style);
    // The spot keeps 12 points from the edge that the arrow points to: y 12 for up, 90 - 12 = 78
    // for down. That leaves the bubble the rest of the height.
    tooltip->presentInView(*host, {60, c.direction == PZTooltipArrowUp ? 12.0 : 78.0}, c.direction);
    // The spring must have come to rest, or the picture would catch the bubble in mid-animation
    // and differ from the reference.
    pass(0.5);
    const plat::Image picture = plat::renderView(*host, 2);
    // Cuts off the six characters of "plaza/", so that "plaza/tooltip_blue_down.png" is written as
    // "tooltip_blue_down.png" straight into the binary directory.
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + std::string(c.name).substr(6));
    bool wrote = false;
    EXPECT_EQ(testsupport::compareWithReference(picture, c.name, wrote), "");
  }
}

}  // namespace
