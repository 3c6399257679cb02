// The like button: its insets and size from the title, the icon's shrink
// and spring on the virtual clock, and both states' pictures.
#include "plaza/dialogs/PZLikeButton.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UIImageView.h"
#include "ui/ViewRenderer.h"

namespace {

class LikeButton : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }
  static void pass(double seconds) { plat::RunLoop::main().runFor(seconds); }
};

TEST_F(LikeButton, InsetsAndSizeFollowTheHeight) {
  struct Case {
    double height;
    double inset;         // top, left and bottom for the height
    double contentInset;  // all four for a content as high
  };
  // 7/13 of the height halved and rounded down; the content's the other way.
  const Case cases[] = {{26, 7, 11}, {30, 8, 12}, {13, 3, 5}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const plat::UIEdgeInsets i = PZLikeButton::contentEdgeInsetsForHeight(c.height);
    EXPECT_EQ(i, (plat::UIEdgeInsets{c.inset, c.inset, c.inset, 0}));
    const plat::UIEdgeInsets ci = PZLikeButton::contentEdgeInsetsForContentHeight(c.height);
    EXPECT_EQ(ci, (plat::UIEdgeInsets{c.contentInset, c.contentInset, c.contentInset, c.contentInset}));
  }
  // A title 30.2 by 15.5: 16 high, 31 wide; insets 6 around, the left one twice.
  EXPECT_EQ(PZLikeButton::sizeWithTitleSize({30.2, 15.5}), (plat::CGSize{6 + 16 + 6 + 31 + 6, 6 + 16 + 6}));
  PZLikeButton button;
  const plat::CGSize fits = button.sizeThatFits({100, 100});
  button.setSelected(true);
  EXPECT_EQ(button.sizeThatFits({100, 100}), fits);
  EXPECT_GE(fits.width, button.intrinsicContentSize().width);
}

TEST_F(LikeButton, TheIconShrinksThenSpringsBackWithTheNewStateAndLayoutLeavesItAlone) {
  auto button = std::make_shared<PZLikeButton>(plat::CGRect{0, 0, 80, 26});
  button->layoutSubviews();
  const plat::CGRect rest = button->iconImageView()->frame();
  EXPECT_EQ(rest, (plat::CGRect{7, 7, 12, 12}));
  EXPECT_EQ(button->titleForState(plat::kControlStateNormal), "Like");
  EXPECT_EQ(button->titleForState(plat::kControlStateSelected), "Liked");

  button->setSelected(true, true);
  EXPECT_FALSE(button->isSelected());
  EXPECT_EQ(button->iconImageView()->frame(), (plat::CGRect{13, 13, 0, 0}));
  button->layoutSubviews();  // mid-animation: the icon stays where the animation put it
  EXPECT_EQ(button->iconImageView()->frame(), (plat::CGRect{13, 13, 0, 0}));
  pass(0.25);
  EXPECT_TRUE(button->isSelected());
  EXPECT_EQ(button->iconImageView()->image().pngData(), button->iconImageSelected().pngData());
  EXPECT_EQ(button->iconImageView()->frame(), rest);
  pass(0.5);
  // Selecting it again does nothing, animated or not.
  button->setSelected(true, true);
  EXPECT_EQ(button->iconImageView()->frame(), rest);
  button->setSelected(true);
  EXPECT_TRUE(button->isSelected());
}

TEST_F(LikeButton, BothStatesMatchTheirReferencePictures) {
  for (bool selected : {false, true}) {
    const std::string name = selected ? "plaza/like_button_selected.png" : "plaza/like_button_normal.png";
    SCOPED_TRACE(name);
    auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 90, 40});
    host->setBackgroundColor(plat::Color::white(1));
    auto button = std::make_shared<PZLikeButton>();
    const plat::CGSize size = button->sizeThatFits({90, 40});
    button->setFrame({8, 8, size.width, size.height});
    button->setSelected(selected);
    host->addSubview(button);
    button->layoutSubviews();
    const plat::Image picture = plat::renderView(*host, 2);
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + name.substr(6));
    bool wrote = false;
    EXPECT_EQ(testsupport::compareWithReference(picture, name, wrote), "");
  }
}

}  // namespace
