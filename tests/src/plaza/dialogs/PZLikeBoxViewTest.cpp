// The like control's count box: its insets at a device scale, the border
// outline for each caret edge, and the count label.
#include "plaza/dialogs/PZLikeBoxView.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/ReferencePicture.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

// Each side gets 4 points plus half the border, rounded up to whole device pixels, and the caret's
// side 6 more. A border of 1 gives 0.5 at scale 2, so 4.5 and 10.5; at scale 1 the half becomes 1,
// so 5 and 11; at scale 3 it is 1.5 pixels, rounded to 2, so 4 2/3 and 10 2/3.
TEST(PZLikeBoxBorderView, HalfABorderRoundsUpToDevicePixelsAndTheCaretEdgeGetsSixMore) {
  struct Case {
    uint64_t caret;
    double scale, borderWidth;
    plat::UIEdgeInsets content;
  };
  const Case cases[] = {
      {PZLikeBoxCaretPositionTop, 2, 1, {10.5, 4.5, 4.5, 4.5}},
      {PZLikeBoxCaretPositionLeft, 2, 1, {4.5, 10.5, 4.5, 4.5}},
      {PZLikeBoxCaretPositionBottom, 2, 1, {4.5, 4.5, 10.5, 4.5}},
      {PZLikeBoxCaretPositionRight, 2, 1, {4.5, 4.5, 4.5, 10.5}},
      {4, 2, 1, {4.5, 4.5, 4.5, 4.5}},  // no caret, no room for one
      {PZLikeBoxCaretPositionTop, 1, 1, {11, 5, 5, 5}},
      {PZLikeBoxCaretPositionTop, 3, 1, {10 + 2.0 / 3, 4 + 2.0 / 3, 4 + 2.0 / 3, 4 + 2.0 / 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.caret) + " at " + std::to_string(c.scale));
    PZLikeBoxBorderView border({0, 0, 60, 40});
    border.setContentScaleFactor(c.scale);
    border.setBorderWidth(c.borderWidth);
    border.setCaretPosition(c.caret);
    const plat::UIEdgeInsets i = border.contentInsets();
    EXPECT_DOUBLE_EQ(i.top, c.content.top);
    EXPECT_DOUBLE_EQ(i.left, c.content.left);
    EXPECT_DOUBLE_EQ(i.bottom, c.content.bottom);
    EXPECT_DOUBLE_EQ(i.right, c.content.right);
  }
}

TEST(PZLikeBoxView, TheCountShowsFromItsFirstChangeAndSizesTheBox) {
  PZLikeBoxView box({0, 0, 60, 40});
  box.setContentScaleFactor(2);
  // The border view works out the insets from its own scale, so it is set as well as the box's.
  box.borderView()->setContentScaleFactor(2);
  EXPECT_EQ(box.likeCountLabel()->text(), "");
  box.setLikeCount(0);
  EXPECT_EQ(box.likeCountLabel()->text(), "");  // no change from 0
  box.setLikeCount(1234);
  EXPECT_EQ(box.likeCountLabel()->text(), "1234");
  const plat::CGSize label = box.likeCountLabel()->sizeThatFits({1e6, 1e6});
  const plat::CGSize size = box.intrinsicContentSize();
  // The insets at scale 2 with the caret on top: 4.5 + 4.5 = 9 across and 10.5 + 4.5 = 15 down.
  EXPECT_DOUBLE_EQ(size.width, label.width + 9);
  EXPECT_DOUBLE_EQ(size.height, label.height + 15);
  box.layoutSubviews();
  // The outer view is laid out first, as the border view places the label within its own bounds:
  // 51 by 25 here.
  box.borderView()->layoutSubviews();
  EXPECT_EQ(box.likeCountLabel()->frame(), (plat::CGRect{4.5, 10.5, 60 - 9, 40 - 15}));
}

TEST(PZLikeBoxView, EachCaretMatchesItsReferencePicture) {
  const std::pair<uint64_t, const char*> cases[] = {{PZLikeBoxCaretPositionTop, "plaza/like_box_top.png"},
                                                   {PZLikeBoxCaretPositionLeft, "plaza/like_box_left.png"},
                                                   {PZLikeBoxCaretPositionBottom, "plaza/like_box_bottom.png"},
                                                   {PZLikeBoxCaretPositionRight, "plaza/like_box_right.png"},
                                                   {4, "plaza/like_box_none.png"}};
  for (const auto& [caret, name] : cases) {
    SCOPED_TRACE(name);
    auto host = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 64, 44});
    host->setBackgroundColor(plat::Color::white(0.9));
    auto box = std::make_shared<PZLikeBoxView>();
    box->setCaretPosition(caret);
    box->setLikeCount(42);
    // The size depends on the count and the caret, so both are set before it is read.
    box->setFrame({10, 8, box->intrinsicContentSize().width, box->intrinsicContentSize().height});
    host->addSubview(box);
    const plat::Image picture = plat::renderView(*host, 2);
    // Leaves the rendered picture in the build directory for a look after a mismatch; substr(6)
    // cuts off "plaza/".
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + std::string(name).substr(6));
    bool wrote = false;
    // An empty string means that the pictures match; otherwise the text becomes part of the
    // failure message.
    EXPECT_EQ(testsupport::compareWithReference(picture, name, wrote), "");
  }
}

}  // namespace
