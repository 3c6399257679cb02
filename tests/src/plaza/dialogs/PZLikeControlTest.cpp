// The like control on a real session against the stand-in (see
// LikeFixture.h): its layout routine with a fixed sizing, the caret, how it
// follows the controllers' notifications, the press on the virtual clock,
// a tap that likes, the disabled state and its pictures.
#include "plaza/dialogs/PZLikeControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plaza/dialogs/PZLikeBoxView.h"
#include "plaza/dialogs/PZLikeButton.h"
#include "plaza/dialogs/PZSocialSentenceView.h"
#include "support/LikeFixture.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

using plazatest::GraphCall;
using plazatest::json;
using plazatest::kSong;
using plazatest::Reply;

const std::string kOther = "https://z.invalid/other";

// Owns the controls that makeControl hands out and one event log for all of them. A typical test
// makes a control, binds it to an object the server knows, clears the log, acts through the window
// or a controller, and then reads the views. Animations only move when the test calls advance,
// whereas settle is used to wait for the server's answers.
class LikeControlTest : public plazatest::LikeFixture {
 protected:
  // The controls go before the base class tears down the session and server they follow. Their
  // event handlers also capture this fixture, so none may stay in the window past this point.
  void TearDown() override {
    for (const auto& control : controls) control->removeFromSuperview();
    controls.clear();
    LikeFixture::TearDown();
  }

  // A control in the window, its events recorded.
  std::shared_ptr<PZLikeControl> makeControl(uint64_t style, uint64_t position, uint64_t alignment,
                                             const plat::CGRect& frame = {0, 0, 300, 50}) {
    auto control = std::make_shared<PZLikeControl>(frame);
    control->setLikeControlStyle(style);
    control->setLikeControlAuxiliaryPosition(position);
    control->setLikeControlHorizontalAlignment(alignment);
    // Both handlers write to the same log without saying which control fired. With two controls on
    // one object, a single change therefore leaves two "value" entries, and tests must clear the
    // log after binding if they want only later events.
    control->addTarget(this, [this](plat::UIControl&) { events.push_back("value"); },
                       plat::kControlEventValueChanged);
    control->addTarget(this, [this](plat::UIControl&) { events.push_back("tap"); }, plat::kControlEventTouchUpInside);
    window->addSubview(control);
    controls.push_back(control);
    return control;
  }
  // The control's object with its refresh answered.
  void bind(PZLikeControl& control, const std::string& objectID) {
    // Setting the ID starts the lookup, and the wait ends as soon as the controller's state is no
    // longer 1. A failed ASSERT in a helper returns from the helper only, so the calling test
    // would still go on to its next line.
    control.setObjectID(objectID);
    ASSERT_TRUE(settle([&] { return control.likeActionController()->state() != 1; }));
  }
  // A touch on the button, in the window's coordinates.
  plat::CGPoint buttonCenter(const PZLikeControl& control) const {
    // The button sits inside a container, so its own frame is not in window coordinates.
    // Converting its bounds gives the right point for any style or position, provided the control
    // has been laid out or the press will miss.
    const plat::CGRect frame = control.likeButton()->convertRectToView(control.likeButton()->bounds(), nullptr);
    return {frame.midX(), frame.midY()};
  }
  void tap(const PZLikeControl& control) {
    window->touchDown(buttonCenter(control));
    window->touchUp(buttonCenter(control));
  }
  // The order is button, button's container, count box, sentence. So {false, false, true, true}
  // reads as the button alone, and {false, false, false, true} as the button with its box.
  static std::vector<bool> hidden(const PZLikeControl& control) {
    return {control.likeButton()->isHidden(), control.likeButtonContainer()->isHidden(),
            control.likeBoxView()->isHidden(), control.socialSentenceView()->isHidden()};
  }

  std::vector<std::shared_ptr<PZLikeControl>> controls;
  std::vector<std::string> events;
};

// Feeds layoutWithBounds made-up sizes in place of measured ones, so that each frame can be worked
// out by hand and no font metrics enter the result. Style 0 is the sentence, 1 the count box, and
// 2 has no auxiliary view.
TEST_F(LikeControlTest, TheLayoutTableWithAFixedSizing) {
  addObject(kSong, {"4242", false, 5, {}});
  struct Case {
    const char* what;
    uint64_t style, position, alignment;
    plat::CGRect bounds;
    plat::CGSize auxiliarySize;
    // Written as content size, button frame, auxiliary frame. The content size includes the origin
    // of the bounds: with bounds at (5, 7), a row 168 wide and 20 high gives {173, 27}.
    PZLikeControlLayout expected;
    // Without a value, the sizing function must not be asked about an auxiliary view at all.
    std::optional<plat::CGSize> asked;  // the auxiliary view's constraining size
  };
  // Inline, the auxiliary view is offered what the button leaves in width: 300 - 60 - 8 = 232 for
  // the sentence, 300 - 60 = 240 for the box, at the full height of 50. Above or below, it is
  // offered the full width and the rest of the height: 50 - 20 - 8 = 22 for the sentence, 30 for
  // the box.
  const plat::CGRect b{0, 0, 300, 50};
  // Inline and centred, the pair is 60 + 8 + 100 = 168 wide, so it starts at (300 - 168) / 2 = 66;
  // at 169 wide the 65.5 becomes 65. Stacked and centred, each view is centred alone: the button
  // at 120, the sentence at 100. A narrower or lower auxiliary view is widened or heightened to
  // match the button, as 40 becomes 60 in the "top right" row.
  const plat::CGSize aux{100, 30};
  // The button is 60 x 20; the sentence stands 8 points off, the box none.
  const Case cases[] = {
      {"inline left", 0, 0, 0, b, aux, {{168, 30}, {0, 0, 60, 20}, {68, 0, 100, 30}}, plat::CGSize{232, 50}},
      {"inline right: the sentence left of the button", 0, 0, 2, b, aux,
       {{168, 30}, {240, 0, 60, 20}, {132, 0, 100, 30}}, plat::CGSize{232, 50}},
      {"inline centre", 0, 0, 1, b, aux, {{168, 30}, {66, 0, 60, 20}, {134, 0, 100, 30}}, plat::CGSize{232, 50}},
      {"inline centre rounds down", 0, 0, 1, b, {101, 30}, {{169, 30}, {65, 0, 60, 20}, {133, 0, 101, 30}},
       plat::CGSize{232, 50}},
      {"inline, a box without padding", 1, 0, 0, b, aux, {{160, 30}, {0, 0, 60, 20}, {60, 0, 100, 30}},
       plat::CGSize{240, 50}},
      {"inline, moved bounds, a short sentence as high as the button", 0, 0, 0, {5, 7, 300, 50}, {100, 10},
       {{173, 27}, {5, 7, 60, 20}, {73, 7, 100, 20}}, plat::CGSize{232, 50}},
      {"inline centre without an auxiliary view", 2, 0, 1, b, aux, {{60, 20}, {120, 0, 60, 20}, {}}, std::nullopt},
      {"inline, an unknown alignment", 0, 0, 9, b, aux, {{168, 30}, {0, 0, 60, 20}, {68, 0, 100, 30}},
       plat::CGSize{232, 50}},
      {"top left", 0, 1, 0, b, aux, {{100, 58}, {0, 38, 60, 20}, {0, 0, 100, 30}}, plat::CGSize{300, 22}},
      {"top centre, each frame by itself", 0, 1, 1, b, aux, {{100, 58}, {120, 38, 60, 20}, {100, 0, 100, 30}},
       plat::CGSize{300, 22}},
      {"top right, a sentence narrower than the button", 0, 1, 2, b, {40, 30},
       {{60, 58}, {240, 38, 60, 20}, {240, 0, 60, 30}}, plat::CGSize{300, 22}},
      {"top, a box", 1, 1, 0, b, aux, {{100, 50}, {0, 30, 60, 20}, {0, 0, 100, 30}}, plat::CGSize{300, 30}},
      {"top without an auxiliary view: y 0 whatever the bounds", 2, 1, 0, {10, 20, 300, 50}, aux,
       {{70, 20}, {10, 0, 60, 20}, {}}, std::nullopt},
      {"bottom left", 0, 2, 0, b, aux, {{100, 58}, {0, 0, 60, 20}, {0, 28, 100, 30}}, plat::CGSize{300, 22}},
      {"bottom centre, moved bounds: the size before aligning", 0, 2, 1, {10, 0, 300, 50}, aux,
       {{110, 58}, {130, 0, 60, 20}, {110, 28, 100, 30}}, plat::CGSize{300, 22}},
      {"bottom right", 0, 2, 2, b, aux, {{100, 58}, {240, 0, 60, 20}, {200, 28, 100, 30}}, plat::CGSize{300, 22}},
      {"an unsupported position", 0, 3, 1, {5, 7, 300, 50}, aux, {{0, 0}, {5, 7, 60, 20}, {}}, std::nullopt},
  };
  // One bound control serves the whole table. It needs a count and a sentence, because with
  // neither there would be no auxiliary view in styles 0 and 1 and the rows would test the button
  // alone.
  auto control = makeControl(0, 0, 0);
  bind(*control, kSong);
  ASSERT_EQ(control->likeActionController()->likeCount(), 5u);
  ASSERT_EQ(control->socialSentenceView()->text(), "5 people like this.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    control->setLikeControlStyle(c.style);
    control->setLikeControlAuxiliaryPosition(c.position);
    control->setLikeControlHorizontalAlignment(c.alignment);
    // A list rather than a single value, so that asking twice for the auxiliary size fails the row
    // just as not asking does.
    std::vector<plat::CGSize> asked;
    const PZLikeControlLayout layout =
        control->layoutWithBounds(c.bounds, [&](plat::UIView& view, plat::CGSize size) -> plat::CGSize {
          // The view is recognised by its address; a call for anything other than the button is
          // taken as the auxiliary view's. The button is always offered the whole size of the
          // bounds, whatever the position.
          if (&view == control->likeButton().get()) {
            EXPECT_EQ(size, c.bounds.size);
            return {60, 20};
          }
          asked.push_back(size);
          return c.auxiliarySize;
        });
    EXPECT_EQ(layout.contentSize, c.expected.contentSize);
    EXPECT_EQ(layout.likeButtonFrame, c.expected.likeButtonFrame);
    EXPECT_EQ(layout.auxiliaryViewFrame, c.expected.auxiliaryViewFrame);
    EXPECT_EQ(asked, c.asked ? std::vector<plat::CGSize>{*c.asked} : std::vector<plat::CGSize>{});
  }
}

// With a count of 0 and no sentence, both styles fall back to the button alone, and the first like
// brings the box in. The views take new numbers at once, but hiding and showing waits for a layout
// pass.
TEST_F(LikeControlTest, TheAuxiliaryViewShowsOnlyWithACountOrASentence) {
  // A server that has no sentence to give and counts nobody yet.
  server.handleGraph("/77", [](const GraphCall&) { return json(plat::parseJson(R"({"engagement":{"count":0}})")); });
  // The ID "77" is what ties this object to the "/77" answer set up above, which carries a count
  // but no sentence.
  addObject(kSong, {"77", false, 0, {}});
  auto box = makeControl(PZLikeControlStyleCountBox, 0, 0);
  auto sentence = makeControl(PZLikeControlStyleSocialSentence, 0, 0);
  bind(*box, kSong);
  // No wait here: the box's bind has already settled this object, and both controls follow the
  // same one.
  sentence->setObjectID(kSong);
  for (auto* control : {box.get(), sentence.get()}) {
    control->layoutIfNeeded();
    EXPECT_EQ(control->auxiliaryView(), nullptr);
    EXPECT_EQ(hidden(*control), (std::vector<bool>{false, false, true, true}));
    // Alone, the container sits at the control's origin and the button fills it, with no room kept
    // for the missing auxiliary view.
    EXPECT_EQ(control->likeButtonContainer()->frame().origin, (plat::CGPoint{0, 0}));
    EXPECT_EQ(control->likeButton()->frame(), control->likeButtonContainer()->bounds());
  }
  // An empty sentence is none either.
  sentence->socialSentenceView()->setText(std::string());
  EXPECT_EQ(sentence->auxiliaryView(), nullptr);

  // A like makes the count 1: the box shows beside the button at the next layout.
  box->likeActionController()->toggleLikeWithSoundEnabled(false);
  // Checked without waiting for the server: the count goes from 0 to 1 as soon as the like is
  // toggled.
  ASSERT_EQ(box->likeActionController()->likeCount(), 1u);
  EXPECT_EQ(box->likeBoxView()->likeCount(), 1u);
  box->layoutIfNeeded();
  EXPECT_EQ(hidden(*box), (std::vector<bool>{false, false, false, true}));
  const plat::CGRect button = box->likeButtonContainer()->frame();
  // The box begins exactly at the container's right edge, since the 8 points of padding belong to
  // the sentence only. Its caret points left, back at the button.
  EXPECT_EQ(box->likeBoxView()->frame().origin, (plat::CGPoint{button.maxX(), 0}));
  EXPECT_EQ(box->likeBoxView()->caretPosition(), PZLikeBoxCaretPositionLeft);
  // The like is still running at this point, so the test waits for it to end and does not leave it
  // to the teardown.
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
}

// In the count box style the caret is on the side of the box that faces the button. Below the
// button it is on top and above the button at the bottom, whatever the alignment; inline it is on
// the right only when the alignment is right, as the box then stands left of the button.
TEST_F(LikeControlTest, TheCaretPointsAtTheButton) {
  struct Case {
    uint64_t position, alignment, caret;
  };
  const Case cases[] = {
      {PZLikeControlAuxiliaryPositionBottom, PZLikeControlHorizontalAlignmentRight, PZLikeBoxCaretPositionTop},
      {PZLikeControlAuxiliaryPositionBottom, PZLikeControlHorizontalAlignmentLeft, PZLikeBoxCaretPositionTop},
      {PZLikeControlAuxiliaryPositionTop, PZLikeControlHorizontalAlignmentCenter, PZLikeBoxCaretPositionBottom},
      {PZLikeControlAuxiliaryPositionInline, PZLikeControlHorizontalAlignmentRight, PZLikeBoxCaretPositionRight},
      {PZLikeControlAuxiliaryPositionInline, PZLikeControlHorizontalAlignmentCenter, PZLikeBoxCaretPositionLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "/" + std::to_string(c.alignment));
    // A new control for each row, so a caret left over from the row before cannot make this one
    // pass.
    PZLikeControl control({0, 0, 300, 50});
    control.setLikeControlStyle(PZLikeControlStyleCountBox);
    control.setLikeControlAuxiliaryPosition(c.position);
    control.setLikeControlHorizontalAlignment(c.alignment);
    EXPECT_EQ(control.likeBoxView()->caretPosition(), c.caret);
  }
  // This second part looks at the settings that must leave the caret alone, starting from the
  // default sentence style.
  PZLikeControl control({0, 0, 300, 50});
  // The set-up leaves the box's own caret; the sentence style never touches it.
  EXPECT_EQ(control.likeBoxView()->caretPosition(), PZLikeBoxCaretPositionTop);
  // In the count box style this position would turn the caret to the bottom, so an unchanged top
  // caret shows that the style is checked first.
  control.setLikeControlAuxiliaryPosition(PZLikeControlAuxiliaryPositionTop);
  EXPECT_EQ(control.likeBoxView()->caretPosition(), PZLikeBoxCaretPositionTop);
  // Inline with an unknown alignment, or an unknown position: unchanged.
  control.setLikeControlAuxiliaryPosition(PZLikeControlAuxiliaryPositionInline);
  // The caret has to reach the right side through valid settings first. Right differs from the
  // initial top, so the checks after the unknown values can tell "unchanged" from "reset".
  control.setLikeControlStyle(PZLikeControlStyleCountBox);
  control.setLikeControlHorizontalAlignment(PZLikeControlHorizontalAlignmentRight);
  control.setLikeControlHorizontalAlignment(7);
  EXPECT_EQ(control.likeBoxView()->caretPosition(), PZLikeBoxCaretPositionRight);
  // The left alignment set next would give a left caret if the position were still inline. Staying
  // on the right shows that an unknown position stops the update.
  control.setLikeControlAuxiliaryPosition(5);
  control.setLikeControlHorizontalAlignment(PZLikeControlHorizontalAlignmentLeft);
  EXPECT_EQ(control.likeBoxView()->caretPosition(), PZLikeBoxCaretPositionRight);
}

// Uses the real measuring instead of fixed sizes, so the expected values are built from the
// button's and the sentence's own sizes. No object is bound; the text is put straight into the
// sentence view.
TEST_F(LikeControlTest, SizesFromTheLayout) {
  // Made with the zero frame: fitted at once, the button alone.
  PZLikeControl fitted;
  EXPECT_EQ(fitted.bounds().size, fitted.likeButton()->sizeThatFits({0, 0}));

  const std::string longSentence = "You and 1,234 others like this. Be the first of your friends to share it.";
  PZLikeControl control({0, 0, 300, 40});
  control.socialSentenceView()->setText(longSentence);
  // Intrinsic: the button's and the one-line sentence's own sizes, 8 apart.
  const plat::CGSize button = control.likeButton()->intrinsicContentSize();
  const plat::CGSize sentence = control.socialSentenceView()->intrinsicContentSize();
  // Side by side the widths add up with the 8 points between them, while the height is that of the
  // taller view.
  EXPECT_EQ(control.intrinsicContentSize(),
            (plat::CGSize{button.width + 8 + sentence.width, std::max(button.height, sentence.height)}));
  // The inline intrinsic width stays the full one-line width even with a preferred maximum well
  // below it.
  control.setPreferredMaxLayoutWidth(150);
  EXPECT_EQ(control.intrinsicContentSize().width, button.width + 8 + sentence.width);

  // Above or below, the sentence wraps within the wider of the given
  // width and the bounds'.
  control.setLikeControlAuxiliaryPosition(PZLikeControlAuxiliaryPositionBottom);
  // The width asked for is 100, but the bounds are 300 wide and the wider one wins. The result may
  // therefore exceed 100, and equals the result of asking for 300.
  const plat::CGSize fits = control.sizeThatFits({100, 200});
  EXPECT_GT(fits.width, 100);
  EXPECT_LE(fits.width, 300);
  EXPECT_EQ(fits, control.sizeThatFits({300, 200}));

  // An unbounded width keeps the centred frames finite.
  control.setLikeControlHorizontalAlignment(PZLikeControlHorizontalAlignmentCenter);
  for (uint64_t position : {0, 1, 2}) {
    SCOPED_TRACE(position);
    control.setLikeControlAuxiliaryPosition(position);
    // The largest double is about 1.8e308, so a centred button starts near 9e307, which passes the
    // 1e300 check. Adding two such widths before halving would overflow to infinity, and this is
    // what the finite check guards against.
    const double unbounded = std::numeric_limits<double>::max();
    const PZLikeControlLayout layout =
        control.layoutWithBounds({0, 0, unbounded, unbounded}, PZLikeControl::intrinsicSize);
    EXPECT_TRUE(std::isfinite(layout.likeButtonFrame.minX()));
    EXPECT_GT(layout.likeButtonFrame.minX(), 1e300);
    EXPECT_GT(control.intrinsicContentSize().width, 0);
  }
}

// A change to another object must leave the control untouched, while a change to its own object
// made through a controller, without any tap, must reach its views.
TEST_F(LikeControlTest, FollowsItsOwnObjectOnly) {
  addObject(kSong, {"4242", false, 3, {}});
  addObject(kOther, {"4343", false, 9, {}});
  auto control = makeControl(PZLikeControlStyleCountBox, 0, 0);
  bind(*control, kSong);
  // Binding may already have logged a change; from here on, an entry can only come from the likes
  // below.
  events.clear();
  auto other = lookUpAndSettle(kOther);
  other->toggleLikeWithSoundEnabled(false);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kOther, "like"); }));
  // Lets a full second of animation time pass, so a selection animation started by mistake would
  // have finished and would show in the button's state.
  advance(1);
  // Makes sure the other object really was liked; otherwise the unchanged views below would prove
  // nothing.
  EXPECT_TRUE(other->objectIsLiked());
  EXPECT_FALSE(control->likeButton()->isSelected());
  EXPECT_EQ(control->likeBoxView()->likeCount(), 3u);
  EXPECT_EQ(control->socialSentenceView()->text(), "3 people like this.");
  EXPECT_TRUE(events.empty());
  // Gives back the access that came with the lookup of the other object.
  other->endContentAccess();

  // Its own object liked elsewhere: the views follow, animated.
  auto own = PZLikeActionController::likeActionControllerForObjectID(kSong);
  own->toggleLikeWithSoundEnabled(false);
  // This access is the test's own. The control keeps its separate one, so it goes on following the
  // object after this call.
  own->endContentAccess();
  // The event, the count and the sentence change within the toggle itself, before any server
  // answer. Only the button's selected state lags, because it waits for the animation.
  EXPECT_EQ(events, std::vector<std::string>{"value"});
  EXPECT_EQ(control->likeBoxView()->likeCount(), 4u);
  EXPECT_EQ(control->socialSentenceView()->text(), "You and 3 others like this.");
  EXPECT_FALSE(control->likeButton()->isSelected());  // the icon shrinks first
  advance(0.7);
  EXPECT_TRUE(control->likeButton()->isSelected());
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
}

// Follows one control through three bindings: the same ID, another object with a stored state, and
// a new session. Each controller must be accessed by the control once while in use and not at all
// after it is replaced.
TEST_F(LikeControlTest, ANewObjectShowsItsStoredStateAtOnceAndASessionChangeTakesANewController) {
  addObject(kSong, {"4242", false, 3, {}});
  auto control = makeControl(PZLikeControlStyleSocialSentence, 0, 0);
  bind(*control, kSong);
  events.clear();
  const auto first = control->likeActionController();
  // The single access is the control's. It is the base for the checks below that setting the ID
  // again adds none and that changing the object gives it back.
  EXPECT_EQ(first->contentAccessCount(), 1u);
  // The same ID again: no lookup, no second access.
  control->setObjectID(kSong);
  EXPECT_EQ(control->likeActionController(), first);
  EXPECT_EQ(first->contentAccessCount(), 1u);

  // Another object with a stored state, while the server holds its replies.
  storeLiked(kOther, 12, "You and 11 others like this.");
  server.setTrouble("/", testsupport::Trouble{.hold = true});
  addObject(kOther, {"4343", false, 11, {"123"}});  // what the server will say: the same
  control->setObjectID(kOther);
  // The first controller loses its only access as soon as the control turns to the other object.
  EXPECT_EQ(first->contentAccessCount(), 0u);
  // The server is holding its replies, so the selected button, the sentence and the count of 12
  // can only come from the stored state.
  EXPECT_TRUE(control->likeButton()->isSelected());
  EXPECT_EQ(control->socialSentenceView()->textLabel()->text(), "You and 11 others like this.");
  EXPECT_EQ(control->likeBoxView()->likeCount(), 12u);
  // Showing another object's state is not a change of value, so the control sends no event, even
  // though the button goes from unselected to selected.
  EXPECT_TRUE(events.empty());
  server.release();
  // Waits for state 2 in particular, where bind is content with any state other than 1.
  ASSERT_TRUE(settle([&] { return control->likeActionController()->state() == 2; }));

  // A new session empties the controllers: the control takes its object's
  // new one, the views wait for its update.
  const auto before = control->likeActionController();
  // The count changes from 11 to 20 before the session does, so the new controller's answer can be
  // told from what the views already show.
  addObject(kOther, {"4343", false, 20, {}});
  useSession({"publish_actions"}, "OTHER");
  // The swap happens inside useSession: the control already has its new controller here, with no
  // wait in between.
  EXPECT_NE(control->likeActionController(), before);
  EXPECT_EQ(control->likeActionController()->session(), session);
  EXPECT_EQ(before->contentAccessCount(), 0u);
  // The old sentence stays until the new controller has its answer, so the views do not go blank
  // or fall to zero in between.
  EXPECT_EQ(control->socialSentenceView()->text(), "You and 11 others like this.");
  ASSERT_TRUE(settle([&] { return control->likeActionController()->state() == 2; }));
  EXPECT_EQ(control->socialSentenceView()->text(), "20 people like this.");
  EXPECT_EQ(control->likeBoxView()->likeCount(), 20u);
}

// A press sets the button's transform at once, while the presentation transform moves there on the
// virtual clock. The test reads both, for each way a press can end.
TEST_F(LikeControlTest, TheButtonShrinksWhilePressedAndComesBack) {
  auto control = makeControl(PZLikeControlStyleCountBox, 0, 0);
  control->layoutIfNeeded();
  const auto& button = control->likeButton();
  // Taken once while the button has its full size, and used for every press and for the lift that
  // counts as a tap.
  const plat::CGPoint at = buttonCenter(*control);
  struct Ending {
    const char* what;
    std::function<void()> end;
    // Only a lift on the button reports a tap. Lifting 200 points away and a cancelled touch must
    // restore the button silently.
    bool tapped;
  };
  const Ending endings[] = {
      {"lifted outside", [&] { window->touchMove({at.x + 200, at.y + 200}); window->touchUp({at.x + 200, at.y + 200}); },
       false},
      {"cancelled", [&] { window->touchCancel(); }, false},
      {"a tap without an object", [&] { window->touchUp(at); }, true},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    events.clear();
    window->touchDown(at);
    EXPECT_EQ(button->transform(), plat::CGAffineTransform::makeScale(0.8, 0.8));
    // After 0.05 seconds the shrinking is under way, and after 0.11 in total it has reached 0.8.
    // Coming back is quicker: still moving at 0.03 seconds and complete at 0.06.
    advance(0.05);
    const double half = button->presentationTransform().a;
    EXPECT_GT(half, 0.8);
    EXPECT_LT(half, 1.0);
    advance(0.06);
    EXPECT_DOUBLE_EQ(button->presentationTransform().a, 0.8);
    e.end();
    EXPECT_EQ(button->transform(), plat::CGAffineTransform::identity());
    advance(0.03);
    EXPECT_GT(button->presentationTransform().a, 0.8);
    EXPECT_LT(button->presentationTransform().a, 1.0);
    advance(0.03);
    EXPECT_DOUBLE_EQ(button->presentationTransform().a, 1.0);
    // Even the real tap logs no "value", as there is no object whose state could change.
    EXPECT_EQ(events, e.tapped ? std::vector<std::string>{"tap"} : std::vector<std::string>{});
  }
  // No object is set in this test, so none of the presses may have sent a batch to the server.
  EXPECT_EQ(server.batches(), 0);
}

// Two controls in different styles share one object, so a tap on either must show in both. The
// taps go like, unlike, and like again with the sound off, each finished before the next begins.
TEST_F(LikeControlTest, ATapLikesAndTheBoxAndSentenceFollow) {
  addObject(kSong, {"4242", false, 3, {}});
  auto box = makeControl(PZLikeControlStyleCountBox, PZLikeControlAuxiliaryPositionInline,
                         PZLikeControlHorizontalAlignmentLeft, {0, 0, 300, 40});
  // Starts at y 100, clear of the first control, which ends at 40, so each tap can hit only the
  // button it is meant for.
  auto sentence = makeControl(PZLikeControlStyleSocialSentence, PZLikeControlAuxiliaryPositionBottom,
                              PZLikeControlHorizontalAlignmentLeft, {0, 100, 300, 60});
  bind(*box, kSong);
  sentence->setObjectID(kSong);
  box->layoutIfNeeded();
  sentence->layoutIfNeeded();
  EXPECT_EQ(box->likeBoxView()->likeCountLabel()->text(), "3");
  EXPECT_EQ(sentence->socialSentenceView()->textLabel()->text(), "3 people like this.");
  EXPECT_EQ(sentence->likeButton()->currentTitle(), "Like");
  events.clear();

  tap(*box);
  // Both changes are logged before the tap, so the liking happens ahead of this test's own touch
  // handler.
  EXPECT_EQ(events, (std::vector<std::string>{"value", "value", "tap"}));  // both controls change, one tap
  EXPECT_EQ(box->likeBoxView()->likeCountLabel()->text(), "4");
  // The box's label changes at once, but the button's title, its selection and the sentence label
  // are read only after the animation has had time to end.
  advance(0.6);
  box->layoutIfNeeded();
  sentence->layoutIfNeeded();
  EXPECT_EQ(sentence->socialSentenceView()->textLabel()->text(), "You and 3 others like this.");
  EXPECT_EQ(sentence->likeButton()->currentTitle(), "Liked");
  EXPECT_TRUE(box->likeButton()->isSelected());
  EXPECT_FALSE(box->likeBoxView()->isHidden());
  EXPECT_TRUE(settle([&] { return pops() == 1; }));
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  // The like's end is not enough: the next tap unlikes, and the token for that arrives with the
  // state fetched after the like.
  ASSERT_TRUE(settle([&] { return box->likeActionController()->unlikeToken() == "like-123"; }));
  EXPECT_EQ(callsTo("/me/og.likes").size(), 3u);  // the state, the like, the state again

  // A tap on the other control unlikes through the Graph API.
  tap(*sentence);
  advance(0.6);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  EXPECT_FALSE(box->likeButton()->isSelected());
  // The count returns from 4 to 3, and the sentence drops the "You and" again.
  EXPECT_EQ(box->likeBoxView()->likeCountLabel()->text(), "3");
  EXPECT_EQ(sentence->socialSentenceView()->textLabel()->text(), "3 people like this.");
  // A like again, from a control whose sound is off, does not pop.
  sentence->setSoundEnabled(false);
  tap(*sentence);
  advance(0.6);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  EXPECT_TRUE(box->likeButton()->isSelected());
  // Still the one pop of the first like: neither the unlike nor the like with sound off added
  // another.
  EXPECT_EQ(pops(), 1u);
}

// Being disabled is a state shared by all controls, not a setting of this one. It is reached here
// in two ways, by switching off the beta feature and by an error from the native app, and both
// must hide all four views.
TEST_F(LikeControlTest, DisabledHidesEverythingAndEnabledAgainShowsTheButton) {
  addObject(kSong, {"4242", false, 3, {}});
  useSession({"email"}, "TOKEN");  // likes through the dialog
  auto control = makeControl(PZLikeControlStyleCountBox, 0, 0);
  bind(*control, kSong);
  PZSettings::disableBetaFeature(4);
  control->layoutIfNeeded();
  EXPECT_EQ(hidden(*control), (std::vector<bool>{true, true, true, true}));
  PZSettings::enableBetaFeature(4);
  // The layout just done leaves nothing pending, so the control has to be marked again before it
  // can notice that the feature is back.
  control->setNeedsLayout();
  control->layoutIfNeeded();
  EXPECT_EQ(hidden(*control), (std::vector<bool>{false, false, false, true}));

  // The native app turns the dialog off: the control lays itself out hidden.
  testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
  testsupport::PlazaNativeApp::Reply reply;
  reply.error = plat::parseJson(R"({"error_code":2,"error_reason":"dialog_disabled"})").dictionaryValue();
  // Must be queued before the tap, which is what sends the request this reply answers.
  app.queueReply(reply);
  tap(*control);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  ASSERT_TRUE(PZLikeActionController::isDisabled());
  // No setNeedsLayout this time: the control must have marked itself when the dialog was turned
  // off, or the views would still be showing.
  control->layoutIfNeeded();
  EXPECT_EQ(hidden(*control), (std::vector<bool>{true, true, true, true}));
}

// Draws each combination in a plain white host view, outside the window, and compares it with a
// stored picture. Text, colours and frames all count, so an intended change in looks needs new
// references.
TEST_F(LikeControlTest, EachStyleAndPositionMatchesItsReferencePicture) {
  addObject(kSong, {"4242", false, 41, {"123"}});
  struct Case {
    const char* name;
    uint64_t style, position, alignment;
  };
  const Case cases[] = {
      {"like_control_sentence_inline", 0, 0, 0}, {"like_control_sentence_top", 0, 1, 1},
      {"like_control_sentence_bottom", 0, 2, 0}, {"like_control_box_inline", 1, 0, 0},
      {"like_control_box_inline_right", 1, 0, 2}, {"like_control_box_top", 1, 1, 1},
      {"like_control_box_bottom", 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 240, 80});
    host->setBackgroundColor(plat::Color::white(1));
    // Inset by 8 points on every side of the 240 x 80 host, so anything drawn slightly outside the
    // control still lands in the picture.
    auto control = std::make_shared<PZLikeControl>(plat::CGRect{8, 8, 224, 64});
    control->setLikeControlStyle(c.style);
    control->setLikeControlAuxiliaryPosition(c.position);
    control->setLikeControlHorizontalAlignment(c.alignment);
    control->setForegroundColor(plat::Color::rgb255(106, 113, 128));
    bind(*control, kSong);
    // The server's 41 and its one listed user make 42. A wrong count would change the text, so it
    // is checked before the picture is drawn.
    ASSERT_EQ(control->likeActionController()->likeCount(), 42u);
    host->addSubview(control);
    host->layoutIfNeeded();
    // Scale 2 turns the 240 x 80 points into 480 x 160 pixels, and the reference has to have that
    // size too.
    const plat::Image picture = plat::renderView(*host, 2);
    // Written before the comparison, so the drawn picture is there to look at when the comparison
    // fails.
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + c.name + ".png");
    bool wrote = false;
    EXPECT_EQ(testsupport::compareWithReference(picture, std::string("plaza/") + c.name + ".png", wrote), "");
  }
}

}  // namespace
