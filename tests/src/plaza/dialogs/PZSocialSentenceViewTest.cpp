// The social sentence: its text change, animated on the virtual clock, its
// anchor per alignment, and how it looks.
#include "plaza/dialogs/PZSocialSentenceView.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

// The clock is switched for the whole process, so TearDown must put real time back, or later tests
// would run on virtual time too.
class SocialSentence : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }
  static void pass(double seconds) { plat::RunLoop::main().runFor(seconds); }
};

// Traced on the clock: at 0.1 s the label is shrinking with the old words, at 0.25 s it has the
// new ones, and at 0.5 s it is back to full size.
TEST_F(SocialSentence, AnAnimatedChangeShrinksTakesTheTextAndGrowsBackOnce) {
  PZSocialSentenceView view({0, 0, 200, 30});
  view.setText(std::string("3 people like this."));
  EXPECT_EQ(view.textLabel()->text(), "3 people like this.");

  // text() gives the new sentence at once, while the label keeps the old one until it has shrunk,
  // so the two differ in between.
  view.setText(std::string("You and 3 others like this."), true);
  view.setText(std::string("You and 3 others like this."), true);  // the same: no second animation
  EXPECT_EQ(view.text(), "You and 3 others like this.");
  EXPECT_EQ(view.textLabel()->text(), "3 people like this.");
  pass(0.1);
  // The presentation transform is the one shown in mid-animation. Its `a` is the horizontal scale,
  // so a value below 1 means the label is narrower than normal.
  EXPECT_LT(view.textLabel()->presentationTransform().a, 1.0);
  EXPECT_EQ(view.textLabel()->text(), "3 people like this.");
  pass(0.15);
  EXPECT_EQ(view.textLabel()->text(), "You and 3 others like this.");
  pass(0.25);
  EXPECT_EQ(view.textLabel()->transform(), plat::CGAffineTransform::identity());
  EXPECT_DOUBLE_EQ(view.textLabel()->presentationTransform().a, 1.0);
}

TEST_F(SocialSentence, AlignmentMovesTheLabelsAnchor) {
  // Anchors are in units of the label's own size: x 0 is its left edge, 1 its right. Scaling works
  // about the anchor, so the aligned edge stays put while the text shrinks.
  const std::pair<int64_t, plat::CGPoint> cases[] = {{PZSocialSentenceView::AlignLeft, {0.0, 0.5}},
                                                     {PZSocialSentenceView::AlignRight, {1.0, 0.5}},
                                                     {PZSocialSentenceView::AlignCenter, {0.5, 0.5}},
                                                     {PZSocialSentenceView::AlignNatural, {0.5, 0.5}}};
  PZSocialSentenceView view({0, 0, 200, 30});
  for (const auto& [alignment, anchor] : cases) {
    view.setTextAlignment(alignment);
    EXPECT_EQ(view.textLabel()->layer().anchorPoint(), anchor) << alignment;
  }
  // Right is set first because the loop ended on the centre, where a fallback to {0.5, 0.5} would
  // pass unnoticed.
  view.setTextAlignment(PZSocialSentenceView::AlignRight);
  view.setTextAlignment(17);  // unknown: the anchor stays
  EXPECT_EQ(view.textLabel()->layer().anchorPoint(), (plat::CGPoint{1.0, 0.5}));
}

TEST_F(SocialSentence, MatchesItsReferencePicture) {
  auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 180, 44});
  host->setBackgroundColor(plat::Color::white(1));
  auto view = std::make_shared<PZSocialSentenceView>(plat::CGRect{6, 6, 168, 32});
  view->setTextColor(plat::Color::rgb255(106, 113, 128));
  view->setText(std::string("You and 1,234 others like this. Be the first of your friends."));
  host->addSubview(view);
  view->layoutSubviews();
  const plat::Image picture = plat::renderView(*host, 2);
  // Written before the comparison, so that the picture is there to look at when the two differ.
  picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/like_sentence.png");
  bool wrote = false;
  EXPECT_EQ(testsupport::compareWithReference(picture, "plaza/like_sentence.png", wrote), "");
}

}  // namespace
