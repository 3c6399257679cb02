#include "graphics/GraphicsContext.h"
#include "graphics/LaidOutText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace plat {
namespace {

// True when every channel lies within `tolerance` of the expected colour.
::testing::AssertionResult near(const Color& got, const Color& want, double tolerance = 0.02) {
  if (std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
      std::fabs(got.b - want.b) <= tolerance && std::fabs(got.a - want.a) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                       << ")";
}

const Color kRed{1, 0, 0, 1};

TEST(GraphicsContextTest, DrawsInPointsAtTheImageScale) {
  Image image(40, 40, 2.0);  // 20 x 20 points
  {
    GraphicsContext ctx(image);
    ctx.setFillColor(kRed);
    ctx.fillRect({5, 5, 5, 5});  // pixels 10..19
  }
  EXPECT_TRUE(near(image.pixel(10, 10), kRed));
  EXPECT_TRUE(near(image.pixel(19, 19), kRed));
  EXPECT_TRUE(near(image.pixel(20, 20), Color::clear()));
  EXPECT_TRUE(near(image.pixel(9, 9), Color::clear()));
}

TEST(GraphicsContextTest, AnImageWithCapInsetsKeepsItsCornersAndStretchesItsMiddle) {
  // 3 x 3 pixels at scale 1, each a colour of its own; caps of one point.
  const Color colours[9] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1},
                            {0, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.5, 0.5, 0.5, 1}};
  Image source(3, 3);
  {
    GraphicsContext ctx(source);
    for (int i = 0; i < 9; ++i) {
      ctx.setFillColor(colours[i]);
      ctx.fillRect({double(i % 3), double(i / 3), 1, 1});
    }
  }
  const Image card = source.resizableImageWithCapInsets({1, 1, 1, 1});
  EXPECT_EQ(card.capInsets(), (UIEdgeInsets{1, 1, 1, 1}));
  Image target(21, 9);
  {
    GraphicsContext ctx(target);
    ctx.drawImage(card, {0, 0, 21, 9});
  }
  EXPECT_TRUE(near(target.pixel(0, 0), colours[0]));
  EXPECT_TRUE(near(target.pixel(20, 0), colours[2]));
  EXPECT_TRUE(near(target.pixel(0, 8), colours[6]));
  EXPECT_TRUE(near(target.pixel(20, 8), colours[8]));
  EXPECT_TRUE(near(target.pixel(10, 4), colours[4]));  // the middle, stretched both ways
  EXPECT_TRUE(near(target.pixel(10, 0), colours[1]));  // the top edge, stretched along
  EXPECT_TRUE(near(target.pixel(0, 4), colours[3]));
  EXPECT_TRUE(near(target.pixel(2, 4), colours[4]));  // the part is sampled on its own
  // Without caps the whole image stretches: its left column covers the left third.
  Image plain(21, 9);
  {
    GraphicsContext ctx(plain);
    ctx.drawImage(source, {0, 0, 21, 9});
  }
  EXPECT_TRUE(near(plain.pixel(2, 4), colours[3]));
}

TEST(GraphicsContextTest, ATangentArcRoundsTheCornerBetweenTwoLegs) {
  Image image(40, 40);
  {
    GraphicsContext ctx(image);
    ctx.setFillColor(kRed);
    ctx.beginPath();
    ctx.moveTo(0, 40);
    ctx.addArcToPoint(0, 0, 40, 0, 20);  // a quarter circle about (20, 20)
    ctx.addLineTo(40, 0);
    ctx.addLineTo(40, 40);
    ctx.closePath();
    ctx.fillPath();
  }
  EXPECT_TRUE(near(image.pixel(2, 2), Color::clear()));  // cut off by the arc
  EXPECT_TRUE(near(image.pixel(20, 1), kRed));           // where the arc meets the top leg
  EXPECT_TRUE(near(image.pixel(1, 20), kRed));           // and the left one
  EXPECT_TRUE(near(image.pixel(7, 7), kRed));            // inside the arc (radius 20 about 20, 20)
  EXPECT_TRUE(near(image.pixel(4, 4), Color::clear()));

  // Legs in one line, or no radius: a plain line to the corner.
  Image straight(40, 40);
  {
    GraphicsContext ctx(straight);
    ctx.setFillColor(kRed);
    ctx.beginPath();
    ctx.moveTo(0, 40);
    ctx.addArcToPoint(0, 0, 40, 0, 0);
    ctx.addLineTo(40, 0);
    ctx.addLineTo(40, 40);
    ctx.closePath();
    ctx.fillPath();
  }
  EXPECT_TRUE(near(straight.pixel(1, 1), kRed));
}

TEST(GraphicsContextTest, ARadialGradientContinuesPastItsEndCircleOnlyWhenExtended) {
  for (bool extend : {true, false}) {
    Image image(100, 100);
    {
      GraphicsContext ctx(image);
      ctx.drawRadialGradient({50, 50}, 0, {50, 50}, 40, {{0.0, Color{0, 0, 0, 0}}, {1.0, Color{0, 0, 0, 0.75}}},
                             extend);
    }
    EXPECT_LT(image.pixel(50, 50).a, 0.03);
    EXPECT_NEAR(image.pixel(70, 50).a, 0.375, 0.03);
    EXPECT_NEAR(image.pixel(1, 1).a, extend ? 0.75 : 0.0, 0.01) << extend;
  }
}

TEST(GraphicsContextTest, ALinearGradientRunsBetweenItsEndsAndContinuesOnlyWhenExtended) {
  const Color blue{0, 0, 1, 1};
  for (const bool extend : {false, true}) {
    Image image(4, 20);
    {
      GraphicsContext ctx(image);
      ctx.drawLinearGradient({0, 5}, {0, 15}, {{0, kRed}, {1, blue}}, extend);
    }
    EXPECT_TRUE(near(image.pixel(1, 5), Color{0.95, 0, 0.05, 1}, 0.06));
    EXPECT_TRUE(near(image.pixel(1, 10), Color{0.5, 0, 0.5, 1}, 0.06));
    EXPECT_TRUE(near(image.pixel(1, 1), extend ? kRed : Color::clear()));
    EXPECT_TRUE(near(image.pixel(1, 18), extend ? blue : Color::clear()));
  }
}

// Image clips and masks place their first row at the rectangle's larger y.
TEST(GraphicsContextTest, ImageClipsAndMasksStandUprightInAFlippedSpace) {
  Image topHalf(4, 4);  // opaque in its first two rows
  {
    GraphicsContext ctx(topHalf);
    ctx.setFillColor(kRed);
    ctx.fillRect({0, 0, 4, 2});
  }
  ImageMask topRowsPaint{2, 2, {0, 0, 255, 255}};  // low samples paint
  for (const bool flipped : {false, true}) {
    Image clipped(8, 8), masked(8, 8), cleared(8, 8);
    {
      GraphicsContext ctx(clipped);
      if (flipped) ctx.concat({1, 0, 0, -1, 0, 8});
      ctx.clipToMask(topHalf, {0, 0, 8, 8});
      ctx.setFillColor(kRed);
      ctx.fillRect({0, 0, 8, 8});
    }
    {
      GraphicsContext ctx(masked);
      if (flipped) ctx.concat({1, 0, 0, -1, 0, 8});
      ctx.setFillColor(kRed);
      ctx.drawImageMask(topRowsPaint, {0, 0, 8, 8});
    }
    {
      GraphicsContext ctx(cleared);
      ctx.setFillColor(kRed);
      ctx.fillRect({0, 0, 8, 8});
      if (flipped) ctx.concat({1, 0, 0, -1, 0, 8});
      ctx.saveGState();
      ctx.clipToMask(topHalf, {0, 0, 8, 8});
      ctx.clearRect({0, 0, 8, 8});
      ctx.restoreGState();
    }
    // Upright (painted at the top) only when the space is flipped.
    const int painted = flipped ? 1 : 6, untouched = flipped ? 6 : 1;
    for (const Image* image : {&clipped, &masked}) {
      EXPECT_TRUE(near(image->pixel(3, painted), kRed)) << flipped << (image == &masked ? " mask" : " clip");
      EXPECT_TRUE(near(image->pixel(3, untouched), Color::clear())) << flipped;
    }
    EXPECT_TRUE(near(cleared.pixel(3, painted), Color::clear())) << flipped;
    EXPECT_TRUE(near(cleared.pixel(3, untouched), kRed)) << flipped;
  }
}

TEST(GraphicsContextTest, PlusLighterAddsChannelByChannel) {
  Image image(4, 4);
  GraphicsContext ctx(image);
  ctx.setFillColor(Color{0.5, 0.2, 0, 1});
  ctx.fillRect({0, 0, 4, 4});
  ctx.setBlendMode(GraphicsContext::BlendMode::PlusLighter);
  ctx.setFillColor(Color{0.75, 0.2, 0.4, 1});
  ctx.fillRect({0, 0, 4, 4});
  EXPECT_TRUE(near(image.pixel(1, 1), Color{1.0, 0.4, 0.4, 1}));  // red saturates
}

TEST(GraphicsContextTest, ArcDirectionFollowsTheClockwiseFlag) {
  // A half-disc from 0 to pi: growing angles sweep through +y (down on
  // screen), shrinking ones through -y.
  for (bool clockwise : {false, true}) {
    Image image(40, 40);
    GraphicsContext ctx(image);
    ctx.setFillColor(kRed);
    ctx.moveTo(20, 20);
    ctx.addArc(20, 20, 15, 0, M_PI, clockwise);
    ctx.closePath();
    ctx.fillPath();
    int filledY = clockwise ? 10 : 30, emptyY = clockwise ? 30 : 10;
    EXPECT_TRUE(near(image.pixel(20, filledY), kRed)) << "clockwise " << clockwise;
    EXPECT_TRUE(near(image.pixel(20, emptyY), Color::clear())) << "clockwise " << clockwise;
  }
}

TEST(GraphicsContextTest, SaveRestoreClipTransformAndAlpha) {
  Image image(40, 40);
  GraphicsContext ctx(image);
  ctx.saveGState();
  ctx.clipToRect({0, 0, 20, 40});
  ctx.translate(10, 0);
  ctx.setAlpha(0.5);
  ctx.setFillColor(kRed);
  ctx.fillRect({0, 0, 20, 10});  // covers x 10..29, clipped at 20
  ctx.restoreGState();
  ctx.setFillColor({0, 0, 1, 1});
  ctx.fillRect({0, 30, 40, 10});  // no clip, full alpha again
  EXPECT_TRUE(near(image.pixel(15, 5), {1, 0, 0, 0.5}));
  EXPECT_TRUE(near(image.pixel(25, 5), Color::clear()));
  EXPECT_TRUE(near(image.pixel(5, 5), Color::clear()));
  EXPECT_TRUE(near(image.pixel(35, 35), {0, 0, 1, 1}));
}

TEST(GraphicsContextTest, DashesLeaveGapsAndShadowsFallBesideTheShape) {
  Image image(100, 40);
  GraphicsContext ctx(image);
  ctx.setStrokeColor(kRed);
  ctx.setLineWidth(4);
  ctx.setLineDash(0, {10, 10});
  ctx.moveTo(0, 5);
  ctx.addLineTo(100, 5);
  ctx.strokePath();
  EXPECT_TRUE(near(image.pixel(5, 5), kRed));
  EXPECT_TRUE(near(image.pixel(15, 5), Color::clear()));

  ctx.setShadow({10, 0}, 0, Color::black());
  ctx.setFillColor(kRed);
  ctx.fillRect({10, 20, 10, 10});
  EXPECT_TRUE(near(image.pixel(15, 25), kRed));
  EXPECT_TRUE(near(image.pixel(25, 25), Color::black()));
  EXPECT_TRUE(near(image.pixel(35, 25), Color::clear()));
}

TEST(GraphicsContextTest, TextIsMeasuredTheSameWhereverItIsDrawn) {
  TextStyle style{Font::systemFont(17)};
  CGSize one = measureText("Tuning", style);
  EXPECT_GT(one.width, 30);
  EXPECT_LT(one.width, 70);
  EXPECT_GE(one.height, 17);
  EXPECT_LT(one.height, 25);
  EXPECT_EQ(one.width, std::ceil(one.width));

  // A narrow width breaks the words onto more lines, a line limit holds them.
  CGSize wrapped = measureText("one two three four five", style, 60);
  EXPECT_LE(wrapped.width, 60);
  EXPECT_GE(wrapped.height, 3 * one.height - 3);
  style.numberOfLines = 2;
  EXPECT_LT(measureText("one two three four five", style, 60).height, wrapped.height);

  // Bold is wider; drawing at scale 2 takes the same size in points.
  EXPECT_GT(measureText("Tuning", {Font::boldSystemFont(17)}).width, one.width);
  Image image(400, 100, 2.0);
  GraphicsContext ctx(image);
  CGSize drawn = ctx.drawText("Tuning", {0, 0, 200, 50}, {Font::systemFont(17)}, Color::black());
  EXPECT_EQ(drawn, one);
}

// Which face answers a family must not depend on what else the machine has
// installed (another package may offer its own Helvetica or a family the
// code never asks for): the drawn pixels equal those of the named face.
// A long text kept laid out (a few kilobytes at a time) has the lines of one
// layout of the whole: the same lines, each in its paragraph's direction,
// the same size, and the same pixels for the band drawn. Among them a CR LF
// that a window's end would split, paragraphs of either direction with
// words of the other, whose windows begin with either, a right-to-left
// paragraph that begins with a window's worth of digits, and paragraphs
// without a letter before the text's first one, which takes them all.
TEST(GraphicsContextTest, AKeptLayoutOfALongTextMatchesOneLayoutOfIt) {
  struct Case {
    const char* name;
    std::string text;
    LineBreakMode wrap;
  };
  std::string words, digits, hebrew, arabic;
  for (int i = 0; words.size() < 13000; ++i) {
    words += (i % 7 == 6) ? "paragraph\n" : (i % 5 == 4 ? "Sch\u00f6nheit " : "tuning fork ");
  }
  while (digits.size() < 13000) digits += "1234567890-";
  // Words of the other direction now and then, so that windows begin with either.
  for (int i = 0; hebrew.size() < 13000; ++i) hebrew += (i % 5 == 2 || i % 7 == 3) ? "\u05e9\u05dc\u05d5\u05dd " : "tuning ";
  for (int i = 0; arabic.size() < 13000; ++i) arabic += (i % 5 == 2 || i % 7 == 3) ? "fork " : "\u0645\u0631\u062d\u0628\u0627 ";
  std::string crlf = std::string(LaidOutText::kWindowBytes - 1, 'a') + "\r\n";
  while (crlf.size() < 5000) crlf += "aaaaaaa\r\n";
  std::string digitsFirst = "tuning\n", neutral;
  while (digitsFirst.size() < 3000) digitsFirst += "12 345 6789 ";
  for (int i = 0; digitsFirst.size() < 9000; ++i) digitsFirst += i % 3 ? "\u05e9\u05dc\u05d5\u05dd " : "440 ";
  while (neutral.size() < 3000) neutral += "12, 345.\n";
  neutral += "\u05e9\u05dc\u05d5\u05dd " + hebrew;
  const Case cases[] = {{"words and paragraphs", words, LineBreakMode::WordWrap},
                        {"one paragraph without spaces", digits, LineBreakMode::WordWrap},
                        {"characters wrapped", words + "\n", LineBreakMode::CharWrap},
                        {"CR LF at a window's end", crlf, LineBreakMode::WordWrap},
                        {"a left-to-right paragraph with Hebrew words", hebrew, LineBreakMode::WordWrap},
                        {"an Arabic paragraph with Latin words", arabic, LineBreakMode::WordWrap},
                        {"a Hebrew paragraph that begins with digits", digitsFirst, LineBreakMode::WordWrap},
                        {"paragraphs without letters before the first", neutral, LineBreakMode::WordWrap}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextStyle style{Font::systemFont(14)};
    style.lineBreak = c.wrap;
    const LaidOutText kept(c.text, style, 300), single(c.text, style, 300, c.text.size());
    const CGSize whole = measureText(c.text, style, 300);
    EXPECT_EQ(kept.lines(), single.lines());
    EXPECT_EQ(kept.size(), whole);
    // A band across the middle, where the windows meet, drawn line by line
    // from the windows and from the one layout.
    const CGRect band{0, whole.height / 2 - 200, 300, 400};
    Image one(300, 400, 1.0), part(300, 400, 1.0);
    {
      GraphicsContext ctx(one);
      ctx.translate(0, -band.minY());
      single.draw(ctx, {0, 0}, 300, Color::black(), band);
    }
    {
      GraphicsContext ctx(part);
      ctx.translate(0, -band.minY());
      kept.draw(ctx, {0, 0}, 300, Color::black(), band);
    }
    int differing = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 300; ++x) differing += !(one.pixel(x, y) == part.pixel(x, y));
    }
    EXPECT_EQ(differing, 0);
  }
}

// A kept layout brought up to date after a change equals one made anew for
// the changed text (lines and their directions, size, end of the last
// line, pixels where the change lies), and an edit at the end lays out only
// the last window or the few a long paste reaches. A change may turn the
// direction of the paragraph it lands in from before it: a paragraph break
// among apostrophes leaves those before it without the Arabic word that
// made them run right to left, and a Hebrew letter typed after a long run
// of digits turns them all.
TEST(GraphicsContextTest, AnUpdatedLayoutEqualsOneMadeAnewAndLaysOutOnlyTheWindowsChanged) {
  struct Case {
    const char* name;
    std::string before, after;
    LineBreakMode wrap;
    int most;  // windows the update may lay out; -1: any
  };
  std::string words, digits;
  for (int i = 0; words.size() < 13000; ++i) {
    words += (i % 7 == 6) ? "paragraph\n" : (i % 5 == 4 ? "Sch\u00f6nheit " : "tuning fork ");
  }
  while (digits.size() < 13000) digits += "1234567890-";
  const std::string paste = words.substr(0, 9000), quotes(3000, '\'');
  const int pasteWindows = LaidOutText(paste, TextStyle{Font::systemFont(14)}, 300).windowsLaidOut();
  const Case cases[] = {
      {"a key typed after words", words, words + "x", LineBreakMode::WordWrap, 2},
      {"a key typed after one long paragraph", digits, digits + "7", LineBreakMode::WordWrap, 2},
      {"a word typed, characters wrapped", words, words + " tuning", LineBreakMode::CharWrap, 2},
      {"a new line begun", words, words + "\n", LineBreakMode::CharWrap, 2},
      {"the last character deleted", digits, digits.substr(0, digits.size() - 1), LineBreakMode::WordWrap, 2},
      {"a two-byte character deleted", words + "\u00f6", words, LineBreakMode::WordWrap, 2},
      {"a long paste at the end", digits, digits + paste, LineBreakMode::WordWrap, pasteWindows + 2},
      {"five thousand bytes deleted at the end", words, words.substr(0, 8000), LineBreakMode::WordWrap, 2},
      {"a change at the start", words, "X" + words.substr(1), LineBreakMode::WordWrap, -1},
      {"cut short enough for one layout", words, words.substr(0, 800), LineBreakMode::WordWrap, 1},
      {"grown past one layout", words.substr(0, 800), words, LineBreakMode::CharWrap, -1},
      {"a paragraph broken before its letter", "d\u2029" + quotes + " \u0645\u0631\u062d\u0628\u0627",
       "d\u2029" + quotes.substr(0, 1500) + "\u2029" + quotes.substr(1500) + " \u0645\u0631\u062d\u0628\u0627",
       LineBreakMode::WordWrap, -1},
      {"a Hebrew letter after digits", digits, digits + "\u05e9", LineBreakMode::WordWrap, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextStyle style{Font::systemFont(14)};
    style.lineBreak = c.wrap;
    LaidOutText updated(c.before, style, 300);
    updated.update(c.after);
    const LaidOutText fresh(c.after, style, 300);
    if (c.most >= 0) {
      EXPECT_LE(updated.windowsLaidOut(), c.most);
    }
    EXPECT_EQ(updated.lines(), fresh.lines());
    EXPECT_EQ(updated.size(), fresh.size());
    EXPECT_EQ(updated.lastLineWidth(), fresh.lastLineWidth());
    // The last 400 points, where the change shows.
    const CGRect band{0, std::max(0.0, fresh.size().height - 400), 300, 400};
    Image one(300, 400, 1.0), other(300, 400, 1.0);
    for (auto [laid, image] : {std::pair<const LaidOutText*, Image*>{&fresh, &one}, {&updated, &other}}) {
      GraphicsContext ctx(*image);
      ctx.translate(0, -band.minY());
      laid->draw(ctx, {0, 0}, 300, Color::black(), band);
    }
    int differing = 0, inked = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 300; ++x) {
        differing += !(one.pixel(x, y) == other.pixel(x, y));
        inked += one.pixel(x, y).a > 0.5;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 1000) << "nothing drawn to compare";
  }
}

TEST(GraphicsContextTest, FamiliesResolveToTheLayersOwnFacesOnly) {
  auto draw = [](const std::string& family, bool bold) {
    Image image(260, 40);
    GraphicsContext ctx(image);
    ctx.drawText("Hamburgefonts 440", {0, 0, 260, 40}, {Font{family, 24, bold}}, Color::black());
    return image.pngData();
  };
  struct Case {
    const char* asked;
    const char* face;
  };
  const Case cases[] = {
      {"Helvetica", "Liberation Sans"},
      {"Arial", "Liberation Sans"},
      {"Apple SD Gothic Neo, Helvetica", "Liberation Sans"},
      {"Hero", "DejaVu Sans"},
      {"HelveticaNeue-Light", "DejaVu Sans"},
      {"Nimbus Sans", "DejaVu Sans"},
      {"Noto Sans", "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    for (bool bold : {false, true}) {
      EXPECT_EQ(draw(c.asked, bold), draw(c.face, bold)) << c.asked << (bold ? " bold" : "");
    }
  }
  EXPECT_NE(draw("Liberation Sans", false), draw("DejaVu Sans", false));
}

// The bundle's fonts join the layer's: "Hero" (above: DejaVu Sans' faces
// under that name) draws the chord signs at U+00C0 to U+00C4, where DejaVu
// Sans has accented capitals.
TEST(GraphicsContextTest, TheBundlesHeroDrawsChordSignsInPlaceOfAccentedCapitals) {
  const auto width = [](const char* text, const char* family) {
    return measureText(text, {Font{family, 200, false}}).width;
  };
  EXPECT_EQ(width("\u00C1", "DejaVu Sans"), width("A", "DejaVu Sans"));
  EXPECT_NEAR(width("\u00C0", "Hero"), width("+", "DejaVu Sans"), 1);
  EXPECT_NEAR(width("\u00C1", "Hero"), 0.8 * width("sus", "DejaVu Sans"), 2);
  EXPECT_NEAR(width("\u00C2", "Hero"), 0.8 * width("add", "DejaVu Sans"), 2);
  EXPECT_NEAR(width("\u00C3", "Hero"), width("\u00B0", "DejaVu Sans"), 1);
  EXPECT_NEAR(width("\u00C4", "Hero"), 0.8 * width("\u0394", "DejaVu Sans"), 2);
}

TEST(GraphicsContextTest, CentredTextInksTheMiddle) {
  Image image(200, 30);
  GraphicsContext ctx(image);
  ctx.drawText("MMM", {0, 0, 200, 30}, {Font::boldSystemFont(20), TextAlignment::Center}, Color::black());
  auto inked = [&](int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
      for (int y = 0; y < 30; ++y) {
        if (image.pixel(x, y).a > 0.5) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(80, 120));
  EXPECT_FALSE(inked(0, 60));
  EXPECT_FALSE(inked(140, 200));
}

// Text at a baseline point: ink above the baseline only, spacing widening
// the run, and the context's rotation turning it.
TEST(GraphicsContextTest, BaselineTextTakesSpacingAndTheTransform) {
  // The columns and rows that carry ink.
  struct Ink {
    int left = 1000, right = -1, top = 1000, bottom = -1;
  };
  auto inkOf = [](const Image& image) {
    Ink ink;
    for (int y = 0; y < image.pixelHeight(); ++y) {
      for (int x = 0; x < image.pixelWidth(); ++x) {
        if (image.pixel(x, y).a < 0.5) continue;
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
    }
    return ink;
  };
  auto draw = [](double spacing, double turn) {
    Image image(100, 100);
    GraphicsContext ctx(image);
    ctx.translate(50, 50);
    ctx.rotate(turn);
    ctx.showTextAtPoint("88", {0, 0}, {"Helvetica", 20, false}, kRed, spacing);
    return image;
  };
  const Ink plain = inkOf(draw(0, 0));
  EXPECT_GE(plain.left, 50);
  EXPECT_LE(plain.bottom, 50);  // nothing below the baseline
  EXPECT_GE(plain.top, 30);
  const Ink spaced = inkOf(draw(10, 0));
  EXPECT_NEAR(spaced.right - plain.right, 10, 1);
  // A quarter turn clockwise: the text runs down, its tops to the right.
  const Ink turned = inkOf(draw(0, std::acos(-1.0) / 2));
  EXPECT_GE(turned.top, 49);
  EXPECT_GE(turned.left, 50);
  EXPECT_NEAR(turned.bottom - turned.top, plain.right - plain.left, 1);
}

}  // namespace
}  // namespace plat
