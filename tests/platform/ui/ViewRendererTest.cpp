#include "ui/ViewRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "graphics/GraphicsContext.h"
#include "support/UITestSupport.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace plat {
namespace {

using RenderTest = uitest::UITest;

// A checked 8 x 8 image, blue and white.
Image checker() {
  Image image(8, 8, 1.0);
  GraphicsContext ctx(image);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      ctx.setFillColor((x + y) % 2 ? Color::rgb255(16, 133, 215) : Color::white(1));
      ctx.fillRect({double(x), double(y), 1, 1});
    }
  }
  return image;
}

// One of each thing the renderer draws.
std::shared_ptr<UIView> sampleTree() {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 200, 150});
  root->setBackgroundColor(Color::white(0.93));

  auto card = std::make_shared<UIView>(CGRect{10, 10, 180, 60});
  card->setBackgroundColor(Color::white(1));
  card->layer().setCornerRadius(10);
  card->layer().setBorderWidth(2);
  card->layer().setBorderColor(Color::rgb255(80, 182, 6));
  card->layer().setShadowOpacity(0.5);
  card->layer().setShadowOffset({0, 3});
  root->addSubview(card);

  auto label = std::make_shared<UILabel>(CGRect{0, 0, 180, 60});
  label->setText("A4 440 Hz");
  label->setFont(Font::boldSystemFont(22));
  label->setTextAlignment(TextAlignment::Center);
  card->addSubview(label);

  auto button = std::make_shared<UIButton>(CGRect{10, 85, 90, 30});
  button->setBackgroundColor(Color::rgb255(192, 59, 0));
  button->layer().setCornerRadius(6);
  button->setTitle("Tune");
  root->addSubview(button);

  auto image = std::make_shared<UIImageView>(CGRect{115, 80, 32, 32});
  image->setImage(checker());
  root->addSubview(image);

  auto turned = std::make_shared<UIView>(CGRect{160, 85, 20, 20});
  turned->setBackgroundColor(Color::rgb255(224, 191, 16));
  turned->setTransform(CGAffineTransform::makeRotation(M_PI / 6));
  root->addSubview(turned);

  auto faded = std::make_shared<UIView>(CGRect{10, 125, 60, 15});
  faded->setBackgroundColor({1, 0, 0, 1});
  faded->setAlpha(0.5);
  root->addSubview(faded);

  auto clip = std::make_shared<UIView>(CGRect{90, 125, 40, 15});
  clip->setBackgroundColor(Color::white(0.5));
  clip->setClipsToBounds(true);
  auto sticking = std::make_shared<UIView>(CGRect{20, 5, 60, 30});  // cut at the clip's edges
  sticking->setBackgroundColor(Color::black());
  clip->addSubview(sticking);
  root->addSubview(clip);
  return root;
}

TEST_F(RenderTest, SampleTreeMatchesItsReferencePicture) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/ui/view-tree@2x.png";
  auto tree = sampleTree();
  Image picture = renderView(*tree, 2.0);
  ASSERT_EQ(picture.pixelWidth(), 400);
  ASSERT_EQ(picture.pixelHeight(), 300);
  if (std::getenv("ZELVO_UPDATE_REFERENCES")) {  // set only by scripts/update-references
    std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
    ASSERT_TRUE(picture.writePNG(reference));
    GTEST_SKIP() << "wrote " << reference;
  }
  Image expected = Image::fromFile(reference, 2.0);
  ASSERT_FALSE(expected.isNull()) << reference << " is missing: run scripts/update-references";
  ASSERT_EQ(expected.pixelWidth(), picture.pixelWidth());
  ASSERT_EQ(expected.pixelHeight(), picture.pixelHeight());
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/view-tree-rendered.png";
  EXPECT_LE(largestDifference(picture, expected), 8) << "compare " << got << " with " << reference;
  if (HasFailure()) picture.writePNG(got);
}

// A label that adjusts its font draws a too-wide text whole, smaller:
// its ink is lower and reaches the label's right part, where a truncated
// text would end in its ellipsis... at full height.
TEST_F(RenderTest, LabelShrinksATooWideTextWhenAskedTo) {
  auto inkRows = [](const Image& picture) {
    int rows = 0;
    for (int y = 0; y < picture.pixelHeight(); ++y) {
      for (int x = 0; x < picture.pixelWidth(); ++x) {
        if (picture.pixel(x, y).a > 0.5) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  };
  UILabel label({0, 0, 60, 30});
  label.setFont({"Helvetica", 20, false});
  label.setText("Cents Cents");
  const int cut = inkRows(renderView(label, 1.0));
  label.setAdjustsFontSizeToFitWidth(true);
  const int shrunk = inkRows(renderView(label, 1.0));
  EXPECT_GT(cut, 0);
  EXPECT_LT(shrunk, cut * 0.8);
  label.setText("Cents");  // fits: as it was
  const int fits = inkRows(renderView(label, 1.0));
  label.setAdjustsFontSizeToFitWidth(false);
  EXPECT_EQ(fits, inkRows(renderView(label, 1.0)));
}

TEST_F(RenderTest, OnlyViewsMarkedForDisplayDrawAgain) {
  struct Counting : UIView {
    using UIView::UIView;
    int draws = 0;
    void drawRect(GraphicsContext& ctx, const CGRect&) override {
      ++draws;
      ctx.setFillColor({0, 0, 1, 1});
      ctx.fillRect(bounds());
    }
  };
  auto root = std::make_shared<UIView>(CGRect{0, 0, 40, 20});
  auto left = std::make_shared<Counting>(CGRect{0, 0, 20, 20});
  auto right = std::make_shared<Counting>(CGRect{20, 0, 20, 20});
  root->addSubview(left);
  root->addSubview(right);
  Image frame = renderView(*root, 1.0);
  renderViewInto(*root, frame);
  EXPECT_EQ(left->draws, 1);
  EXPECT_EQ(right->draws, 1);
  right->setNeedsDisplay();
  left->setCenter({10, 15});  // moving composes again without drawing
  renderViewInto(*root, frame);
  EXPECT_EQ(left->draws, 1);
  EXPECT_EQ(right->draws, 2);
  EXPECT_EQ(frame.pixel(5, 2), Color::clear());
  EXPECT_EQ(frame.pixel(5, 8), (Color{0, 0, 1, 1}));
  renderView(*root, 2.0);  // a new scale draws everything at it
  EXPECT_EQ(left->draws, 2);
}

TEST_F(RenderTest, AnimatedViewsAreDrawnWhereTheyAreNow) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 100, 10});
  auto dot = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  dot->setBackgroundColor({0, 1, 0, 1});
  root->addSubview(dot);
  UIView::animateWithDuration(1, 0, AnimationCurve::Linear, [&] { dot->setCenter({95, 5}); });
  run(0.5);
  Image frame = renderView(*root, 1.0);
  EXPECT_EQ(frame.pixel(50, 5), (Color{0, 1, 0, 1}));
  EXPECT_EQ(frame.pixel(95, 5), Color::clear());
  run(0.5);
  frame = renderView(*root, 1.0);
  EXPECT_EQ(frame.pixel(95, 5), (Color{0, 1, 0, 1}));
}


// A shrunk or turned view that holds still is composed from its content
// resampled once at the picture's pixels: the same pixels, up to rounding, as
// resampling it every frame.
TEST_F(RenderTest, StillScaledAndTurnedViewsLookTheSameFromTheirPlacedContent) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 200, 120});
  root->setBackgroundColor(Color::white(0.2));
  auto shrunk = std::make_shared<UIImageView>(CGRect{10, 10, 80, 80});
  shrunk->setImage(checker());
  shrunk->setTransform(CGAffineTransform::makeScale(0.62, 0.62));
  shrunk->setAlpha(0.6);
  root->addSubview(shrunk);
  auto turned = std::make_shared<UILabel>(CGRect{100, 30, 90, 40});
  turned->setText("A#4");
  turned->setTextColor(Color::white(1));
  turned->setTransform(CGAffineTransform::makeRotation(0.3));
  root->addSubview(turned);

  const Image resampled = renderView(*root, 2.0);
  renderView(*root, 2.0);  // held still: now placed
  const Image placed = renderView(*root, 2.0);
  ASSERT_FALSE(shrunk->backing().placed.isNull());
  ASSERT_FALSE(turned->backing().placed.isNull());
  EXPECT_LE(largestDifference(placed, resampled), 2);  // rounding of the two steps
}

// A view shown enlarged (the tablet shows the phone layout at twice its
// size) draws its content at the enlarged pixel density, so its text is as
// sharp as the window's own; a view at its own size keeps the picture's.
TEST_F(RenderTest, EnlargedViewsDrawTheirContentAtTheScaleTheyAreShownAt) {
  auto root = std::make_shared<UIView>(CGRect{0, 0, 200, 100});
  auto screen = std::make_shared<UIView>(CGRect{50, 25, 100, 50});
  screen->setTransform(CGAffineTransform::makeScale(2, 2));
  root->addSubview(screen);
  auto enlarged = std::make_shared<UILabel>(CGRect{0, 0, 100, 50});
  enlarged->setText("A4");
  screen->addSubview(enlarged);
  auto plain = std::make_shared<UILabel>(CGRect{0, 0, 40, 20});
  plain->setText("A4");
  root->addSubview(plain);

  renderView(*root, 1.0);
  EXPECT_EQ(enlarged->backing().image.scale(), 2.0);
  EXPECT_EQ(enlarged->backing().image.pixelWidth(), 200);
  EXPECT_EQ(plain->backing().image.scale(), 1.0);
  renderView(*root, 2.0);
  EXPECT_EQ(enlarged->backing().image.scale(), 4.0);
}

// Label texts and button titles draw in the colours they are given, and a
// shadow colour adds a copy of the text that many points away, under it.
TEST_F(RenderTest, TextsCastTheShadowsTheyAreGiven) {
  const Color ink = Color::rgb255(0, 0, 200), shade = Color::rgb255(220, 0, 0);
  // The lowest row holding mostly the colour, -1 for none.
  auto lowestRow = [](const Image& picture, const Color& colour) {
    for (int y = picture.pixelHeight() - 1; y >= 0; --y) {
      for (int x = 0; x < picture.pixelWidth(); ++x) {
        const Color c = picture.pixel(x, y);
        if (c.a > 0.8 && std::fabs(c.r - colour.r) < 0.2 && std::fabs(c.g - colour.g) < 0.2 &&
            std::fabs(c.b - colour.b) < 0.2) {
          return y;
        }
      }
    }
    return -1;
  };
  UILabel label({0, 0, 80, 30});
  label.setText("Log Out");
  label.setTextColor(ink);
  UIButton button({0, 0, 80, 30});
  button.setTitle("Log Out");
  button.setTitleColor(ink);
  EXPECT_EQ(button.titleColorForState(kControlStateHighlighted), ink) << "from the normal state";
  for (UIView* view : {static_cast<UIView*>(&label), static_cast<UIView*>(&button)}) {
    const int text = lowestRow(renderView(*view, 1.0), ink);
    ASSERT_GE(text, 0);
    EXPECT_EQ(lowestRow(renderView(*view, 1.0), shade), -1);
  }
  label.setShadowColor(shade);
  label.setShadowOffset({0, 3});
  button.setTitleShadowColor(shade);
  button.setTitleShadowOffset({0, 3});
  for (UIView* view : {static_cast<UIView*>(&label), static_cast<UIView*>(&button)}) {
    const Image picture = renderView(*view, 1.0);
    EXPECT_EQ(lowestRow(picture, shade), lowestRow(picture, ink) + 3);
  }
}

}  // namespace
}  // namespace plat
