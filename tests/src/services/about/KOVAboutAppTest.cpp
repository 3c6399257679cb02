/*
 * Checks the grid of promoted apps and its cards: layout, badge and price, picture loading, and
 * taps. A test writes its lists and pictures into the configuration folder, the fixture posts the
 * update notice, and the shared holder then gives the new list to the grid, which builds its cards
 * in initConfig; the list must therefore be written first. Two kinds of time are in play.
 * Animations and polls follow the virtual clock and advance with runFor, while pictures are
 * decoded on another thread in real time and need pictureShown or pictureTried to wait for them.
 */
#include "AboutAppFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/HostTime.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "services/KOVApplicationFileManager.h"
#include "services/KOVFileUpdate.h"
#include "services/about/KOVAboutAppCard.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutAppViewController.h"
#include "support/ReferencePicture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using namespace abouttest;

TEST_F(AboutAppTest, TheGridFollowsTheLayoutTable) {
  // At the wide card's width of 276 points this picture is 200 × 276 / 552 = 100 points high,
  // which is the height expected in the second case.
  writePicture("wide.png", 552, 200, Color::rgb255(40, 90, 200));
  struct Case {
    Idiom idiom;
    std::vector<Entry> entries;
    std::vector<CGRect> frames;
    double height;
  };
  // The grid's height is the bottom of the last row plus a margin. On the phone the third card
  // ends at 220 + 128 = 348, and 40 more make 388; on the tablet 91 + 166 + 52 = 309. An empty
  // list still leaves 88 or 115 points.
  const std::vector<Case> cases{
      {Idiom::Phone, {{true, "", "tuner"}, {true, "", "tuner"}, {true, "", "tuner"}},
       {{22, 70, 128, 128}, {170, 70, 128, 128}, {22, 220, 128, 128}}, 388},
      {Idiom::Phone, {{true, "", "tuner"}, {false, "wide.png", "tuner"}},
       {{22, 70, 128, 128}, {22, 220, 276, 100}}, 360},
      // A wide card whose picture has not arrived is as high as a square one.
      {Idiom::Phone, {{false, "missing.png", "tuner"}, {true, "", "tuner"}},
       {{22, 70, 276, 128}, {22, 220, 128, 128}}, 388},
      {Idiom::Pad, {{true, "", "tuner"}, {true, "", "tuner"}}, {{90, 91, 166, 166}, {284, 91, 166, 166}}, 309},
      {Idiom::Phone, {}, {}, 88},
      {Idiom::Pad, {}, {}, 115},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(n);
    // Set before initConfig, which picks card sizes, margins and the grid's width by the idiom.
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    writeApps(c.entries);
    // The height of 10 is only a start value. Laying out replaces it, and on the tablet the width
    // too, but keeps the origin at (0, 300).
    KOVAboutAppView grid(CGRect{0, 300, 320, 10});
    grid.initConfig();
    const auto laid = cards(grid);
    ASSERT_EQ(laid.size(), c.frames.size());
    for (size_t i = 0; i < laid.size(); ++i) {
      EXPECT_EQ(laid[i]->frame(), c.frames[i]) << "card " << i;
      EXPECT_EQ(laid[i]->tag(), 100 + int64_t(i));
      // Cards are laid out invisible; a separate animation call fades them in.
      EXPECT_EQ(laid[i]->alpha(), 0);
      EXPECT_EQ(laid[i]->isStandard(), c.entries[i].standard);
    }
    EXPECT_EQ(grid.frame(), (CGRect{0, 300, c.idiom == Idiom::Pad ? 540.0 : 320.0, c.height}));
  }
}

TEST_F(AboutAppTest, LayingOutAgainKeepsOneCardPerEntryAndStopsTheOldPolls) {
  writeApps({{true, "later.png", "tuner"}, {false, "", "free"}});
  KOVAboutAppView grid;
  grid.initConfig();
  const auto first = cards(grid);
  ASSERT_EQ(first.size(), 2u);
  // Keeps the first card alive after the grid has dropped it, so that its polling can still be
  // asked about below.
  std::shared_ptr<plat::UIView> held = first[0]->shared_from_this();
  // The picture "later.png" does not exist yet, so the card is waiting for it.
  EXPECT_TRUE(first[0]->isPolling());
  grid.initConfig();
  EXPECT_EQ(cards(grid).size(), 2u);
  EXPECT_FALSE(static_cast<KOVAboutAppCard&>(*held).isPolling());
  // Tag 100 now belongs to a newly made card; the old one is no longer in the grid.
  EXPECT_NE(grid.viewWithTag(100), held.get());
  EXPECT_NE(grid.viewWithTag(101), nullptr);
}

// The list comes from the content service: a long one is laid out up to
// its 64th card, and saying so once is enough for laying it out again.
TEST_F(AboutAppTest, ALongListLaysOutItsFirst64CardsAndSaysSoOnce) {
  testsupport::LogCapture said("About page:");
  writeApps(std::vector<Entry>(1000, Entry{true, "", "tuner"}));
  KOVAboutAppView grid(CGRect{0, 0, 320, 10});
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown);
    grid.initConfig();
    const auto laid = cards(grid);
    ASSERT_EQ(laid.size(), 64u);
    // Tags count up from 100, so the card at index 63 has tag 163.
    EXPECT_EQ(laid.back()->tag(), 163);
    // Index 63 is odd, so it stands in the right column at x 170, and 63 / 2 gives row 31, with
    // rows 150 points apart from y 70.
    EXPECT_EQ(laid.back()->frame(), (CGRect{170, 70 + 31 * 150, 128, 128}));
    // 32 rows of 150 points start at 70. The last has no 22-point gap below it, but a margin of
    // 40: 70 + 4800 - 22 + 40 = 4888.
    EXPECT_EQ(grid.frame().height(), 70 + 32 * 150 - 22 + 40);
    grid.forceUpdateApps();
    // The cards fade in one after another, 0.1 s apart from 0.3 s on. The last starts at 0.3 + 6.3
    // = 6.6 s and gets one more second to finish.
    plat::RunLoop::main().runFor(0.3 + 0.1 * 63 + 1);
    EXPECT_EQ(laid.back()->alpha(), 1);
  }
  EXPECT_EQ(said.lines(),
            std::vector<std::string>{"About page: 1000 promoted apps listed, the 936 after the first 64 left out"});
}

// With the desktop's own answers, a card is drawn before the answer about
// its app has come (as not installed) and again when it comes.
TEST_F(AboutAppTest, TheBadgeIsDrawnAgainWhenTheDesktopHasAnswered) {
  // A fake xdg-mime that names a handler for one scheme and prints nothing for others. Its 0.2 s
  // sleep keeps the answer from arriving before the first drawing is checked.
  testsupport::TempDir bin;
  testsupport::writeFile(bin / "xdg-mime", "#!/bin/sh\nsleep 0.2\n"
                                           "[ \"$3\" = x-scheme-handler/zelvometro ] && echo metronome.desktop\n"
                                           "exit 0\n");
  // Without the execute permission the script could not be run as a command.
  chmod((bin / "xdg-mime").c_str(), 0755);
  // The fake's folder comes first so that it is found before a real xdg-mime; the system folders
  // stay because the script itself needs sleep.
  testsupport::ScopedEnvironment path("PATH", bin.path() + ":/usr/bin:/bin");
  // Takes away the fixture's scripted answers, so that the opener asks the desktop.
  plat::URLOpener::shared().setBackend({});
  // Collects the schemes answered so far. The observer is in place before the cards are made, so
  // no answer can be missed.
  std::set<std::string> learned;
  const auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      plat::kURLOpenerDidLearnSchemeNotification, nullptr,
      [&](const plat::Notification& n) { learned.insert(n.userInfo["scheme"].stringValue()); });
  auto installed = card("", "metronome");
  auto other = card("", "tuner");
  EXPECT_EQ(installed->lblPrice()->text(), "$2.99");
  EXPECT_EQ(plat::largestDifference(installed->flgImgView()->image(), plat::imageNamed("ovAboutCornerOrange.png")), 0);
  // Both answers come (before PATH is put back).
  EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime([&] { return learned.size() == 2; }))
      << "the desktop's answers about both apps";
  plat::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(installed->lblPrice()->text(), "OPEN");
  EXPECT_EQ(plat::largestDifference(installed->flgImgView()->image(), plat::imageNamed("ovAboutCornerGreen.png")), 0);
  // This app's answer has come as well, but it is not installed, so the price stays.
  EXPECT_EQ(other->lblPrice()->text(), "$0.99");
}

TEST_F(AboutAppTest, OnTheTabletTheTitleGrowsDownwardFromItsTopEdge) {
  plat::UIScreen::setUserInterfaceIdiom(Idiom::Pad);
  writeApps({{true, "", "tuner"}});
  KOVAboutAppView grid(CGRect{0, 0, 320, 10});
  auto title = std::make_shared<plat::UIImageView>(CGRect{110, 20, 320, 50});
  grid.addSubview(title);
  grid.setImgTitle(title);
  for (int shown = 0; shown < 2; ++shown) {
    grid.initConfig();
    // The title grows by 1.3, from 320 × 50 to 416 × 65. Its centre stays at x 270 (110 + 160 = 62
    // + 208) and its top at 20. The second round shows that laying out again does not enlarge it
    // once more.
    EXPECT_EQ(title->frame(), (CGRect{62, 20, 416, 65})) << "shown " << shown;
  }
}

TEST_F(AboutAppTest, AnUpdateOfOneListReloadsOnlyThatList) {
  writeApps({{true, "", "tuner"}});
  KOVAboutAppViewController& holder = KOVAboutAppViewController::sharedAppViewControl();
  EXPECT_EQ(holder.dicAdList()["Apps"].size(), 1u);
  // Another file's notice leaves the list as it was read.
  Value two;
  two.mutableDictionary();
  two.set("Apps", Value(Value::Array{Value(Value::Dictionary{}), Value(Value::Dictionary{})}));
  // Written directly and not with writeList, which would post the update notice at once.
  ASSERT_TRUE(plat::writePropertyList(dir + "/AppList.plist", two));
  Value info;
  info.set(KOVApplicationFileNameKey, "ShareTxt.plist");
  plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  EXPECT_EQ(holder.dicAdList()["Apps"].size(), 1u);
  info.set(KOVApplicationFileNameKey, "AppList.plist");
  plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  EXPECT_EQ(holder.dicAdList()["Apps"].size(), 2u);
  // A damaged list reads as none: an empty grid.
  std::ofstream(dir + "/AppList.plist") << "<plist><dict><key>Apps";
  plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  EXPECT_TRUE(holder.dicAdList().isNull());
}

// Needs no fixture, since tier and locale are passed in and no delivered file is read.
TEST(KOVAboutAppCardPriceTest, PricesFollowTheLocalesColumnAndFormat) {
  const std::vector<std::string> locales{"en_US", "de_DE", "ja_JP", "zh_CN", "en_GB", "en_AU", "fr_CA"};
  // Tiers 0, 1 and 21 have a price, while 22 and -1 lie outside the table and give an empty text
  // instead of a wrong amount.
  const std::vector<int> tiers{0, 1, 21, 22, -1};
  // Rows by locale, columns by tier. Japan has no column of its own: the
  // dollar amount is shown as yen, rounded as yen are.
  const std::vector<std::vector<std::string>> expected{
      {"$0.00", "$0.99", "$20.99", "", ""},
      {"0,00\u00a0\u20ac", "0,89\u00a0\u20ac", "18,99\u00a0\u20ac", "", ""},
      {"\uffe50", "\uffe51", "\uffe521", "", ""},
      {"\u00a50.00", "\u00a56.00", "\u00a5138.00", "", ""},
      {"\u00a30.00", "\u00a30.69", "\u00a314.99", "", ""},
      {"$0.00", "$0.99", "$21.99", "", ""},
      {"0,00\u00a0$", "0,99\u00a0$", "20,99\u00a0$", "", ""},
  };
  for (size_t l = 0; l < locales.size(); ++l) {
    for (size_t t = 0; t < tiers.size(); ++t) {
      EXPECT_EQ(KOVAboutAppCard::getCurrentPrice(tiers[t], locales[l]), expected[l][t])
          << locales[l] << " tier " << tiers[t];
    }
  }
  // Rounds to one decimal, with halves going away from zero. 0.25 is exact in binary, so the first
  // two are true ties: 0.3 and -0.3.
  EXPECT_FLOAT_EQ(KOVAboutAppCard::getPriceGap(0.25f), 0.3f);
  EXPECT_FLOAT_EQ(KOVAboutAppCard::getPriceGap(-0.25f), -0.3f);
  EXPECT_FLOAT_EQ(KOVAboutAppCard::getPriceGap(6.94f), 6.9f);
}

TEST_F(AboutAppTest, TheBadgeReadsOpenAPriceOrFree) {
  struct Case {
    const char* product;
    std::string text;
    const char* badge;
    const char* url;
  };
  // An installed app reads OPEN whatever its tier, but its address is still the store link. A
  // product key that is not in the list reads FREE and has no address.
  const std::vector<Case> cases{
      {"metronome", "OPEN", "ovAboutCornerGreen.png", "https://store.example/app/id222"},  // installed, tier 3
      {"tuner", "$0.99", "ovAboutCornerOrange.png", "https://store.example/app/id111"},
      {"free", "FREE", "ovAboutCornerOrange.png", "https://store.example/app/id333"},
      {"odd", "", "ovAboutCornerOrange.png", "https://store.example/app/id444"},  // no such tier
      {"unknown", "FREE", "ovAboutCornerOrange.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    auto made = card("", c.product);
    EXPECT_EQ(made->lblPrice()->text(), c.text);
    EXPECT_EQ(made->url(), c.url);
    EXPECT_EQ(plat::largestDifference(made->flgImgView()->image(), plat::imageNamed(c.badge)), 0);
    EXPECT_EQ(made->flgImgView()->frame(), (CGRect{94, 0, 35, 35}));
    EXPECT_EQ(made->lblPrice()->center(), (plat::CGPoint{116, 12}));
  }
  // The locale is replaced for cards made from here on; the fixture's TearDown takes the override
  // away again.
  KOVAboutAppCard::setLocaleIdentifierOverride("de_DE");
  EXPECT_EQ(card("", "tuner")->lblPrice()->text(), "0,89\u00a0\u20ac");
  EXPECT_EQ(card("", "metronome")->priceTier(), 3);  // a tier given as text
}

TEST_F(AboutAppTest, OnlyPathsInsideTheFolderAreRead) {
  const testsupport::TempDir outside;
  const fs::path secret = fs::path(outside.path()) / "secret.png";
  ASSERT_TRUE(plat::Image(8, 8).writePNG(secret.string()));
  writePicture("pics/card.png", 16, 16, Color::rgb255(200, 40, 40));
  fs::create_symlink(secret, fs::path(dir) / "link.png");
  written.push_back("link.png");
  // A path that climbs out of the folder to a picture that does exist, so a refusal is due to
  // where the file lies and not to its absence.
  const std::string up = fs::relative(secret, dir).string();  // ../../…/secret.png

  // In turn: climbing out, an absolute path, climbing out through a real subfolder, a link inside
  // the folder that leads outside, and two spellings of the folder itself.
  for (const std::string& path : {up, secret.string(), std::string("pics/../../") + up, std::string("link.png"),
                                  std::string("."), std::string("pics/..")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(KOVAboutAppCard::picturePath(path));
    auto made = card(path, "tuner");
    EXPECT_TRUE(made->frImgView()->image().isNull());
    // A refused path is not waited for, unlike that of a picture which has merely not arrived.
    EXPECT_FALSE(made->isPolling());
  }
  // The second spelling passes through a folder "x" that does not exist, yet it comes down to the
  // same file and is accepted.
  for (const std::string& path : {std::string("pics/card.png"), std::string("pics/./x/../card.png")}) {
    SCOPED_TRACE(path);
    auto made = card(path, "tuner");
    EXPECT_TRUE(pictureShown(*made));
    EXPECT_FALSE(made->isPolling());
  }
}

// The picture is decoded off the main thread, once per version of its file
// (size and modification time): a file that fails is not decoded again
// every 3 s. A card's picture beyond 2048 pixels a side is not decoded at
// all, and the layout, read from the header, does not make room for it.
TEST_F(AboutAppTest, ThePictureIsDecodedOffTheMainThreadOncePerVersionOfItsFile) {
  writePicture("pics/card.png", 16, 16, Color::rgb255(200, 40, 40));
  auto shown = card("pics/card.png", "tuner");
  EXPECT_TRUE(shown->frImgView()->image().isNull());  // not on the main thread
  EXPECT_TRUE(pictureShown(*shown));

  // A damaged file, then a good one of the same size and time in its place.
  const fs::path path = fs::path(dir) / "pics/late.png";
  const std::vector<uint8_t> good = plat::Image(24, 24).pngData();
  std::vector<uint8_t> damaged = good;
  // The first 41 bytes are the PNG signature (8), the header chunk (25) and the length and type of
  // the next chunk (8). They stay, so the header can still be read and only the decoding fails.
  std::fill(damaged.begin() + 41, damaged.end(), uint8_t{0});
  const auto put = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  put(damaged);
  KOVAboutAppView grid;
  auto waiting = card("pics/late.png", "tuner");
  grid.addSubview(waiting);
  // The failed decode has to be over before the good file is put in place, or it might read the
  // good bytes.
  ASSERT_TRUE(pictureTried(*waiting));
  const auto time = fs::last_write_time(path);
  put(good);
  // Writing has changed the modification time. Setting it back makes the good file look like the
  // version that failed, as the size is the same too.
  fs::last_write_time(path, time);
  // Long enough for two polls, neither of which may decode the file again.
  plat::RunLoop::main().runFor(2 * KOVAboutAppCard::kPollInterval + 0.5);
  EXPECT_TRUE(waiting->frImgView()->image().isNull());
  EXPECT_TRUE(waiting->isPolling());
  // One second later counts as a new version, so the next poll tries once more.
  fs::last_write_time(path, time + std::chrono::seconds(1));
  plat::RunLoop::main().runFor(KOVAboutAppCard::kPollInterval);
  EXPECT_TRUE(pictureShown(*waiting));
  EXPECT_FALSE(waiting->isPolling());

  // One pixel over the limit in width; the height of 8 alone would be fine.
  writePicture("pics/huge.png", int(KOVAboutAppCard::kLargestPictureSide) + 1, 8, Color::rgb255(40, 90, 200));
  writePicture("pics/wide.png", 552, 200, Color::rgb255(40, 90, 200));
  EXPECT_FALSE(KOVAboutAppCard::declaredPictureSize("pics/huge.png"));
  EXPECT_EQ(KOVAboutAppCard::declaredPictureSize("pics/wide.png"), (plat::CGSize{552, 200}));
  writeApps({{false, "pics/huge.png", "tuner"}});
  KOVAboutAppView wideGrid(CGRect{0, 300, 320, 10});
  wideGrid.initConfig();
  ASSERT_EQ(cards(wideGrid).size(), 1u);
  // The height is the 128 of a card without a picture. Had the declared size been used, the card
  // would be only about 1 point high (276 × 8 / 2049).
  EXPECT_EQ(cards(wideGrid)[0]->frame(), (CGRect{22, 70, 276, 128}));
  // Waits until the attempt has ended, so that the missing picture below is a result and not just
  // an early look.
  ASSERT_TRUE(pictureTried(*cards(wideGrid)[0]));
  EXPECT_TRUE(cards(wideGrid)[0]->frImgView()->image().isNull());
}

TEST_F(AboutAppTest, APictureDeliveredLaterIsPolledInAndAPollStopsWhenTheCardLeaves) {
  KOVAboutAppView grid;
  auto waiting = card("pics/later.png", "tuner");
  auto leaving = card("pics/never.png", "tuner");
  grid.addSubview(waiting);
  grid.addSubview(leaving);
  ASSERT_TRUE(waiting->isPolling());
  // One poll has passed without finding the file, and the card has to go on polling.
  plat::RunLoop::main().runFor(KOVAboutAppCard::kPollInterval + 0.1);
  EXPECT_TRUE(waiting->frImgView()->image().isNull());
  EXPECT_TRUE(waiting->isPolling());
  writePicture("pics/later.png", 16, 16, Color::rgb255(40, 200, 40));
  plat::RunLoop::main().runFor(KOVAboutAppCard::kPollInterval);
  EXPECT_TRUE(pictureShown(*waiting));
  EXPECT_FALSE(waiting->isPolling());

  // Its picture never came, so only leaving the grid can have ended this poll.
  leaving->removeFromSuperview();
  EXPECT_FALSE(leaving->isPolling());
}

TEST_F(AboutAppTest, ATapOpensTheAppAndPostsTheStoreLinkOnce) {
  BaseUtils::sharedBaseUtils();
  std::vector<Value> posted;
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [&](const plat::Notification& n) { posted.push_back(n.userInfo); }, BaseUtils::kEvJumpTo);
  auto installedCard = card("", "metronome");
  auto other = card("", "tuner");
  for (auto* c : {installedCard.get(), other.get()}) {
    // The button is found by its place, third among the card's subviews; the check below catches
    // another order.
    auto* button = dynamic_cast<plat::UIButton*>(c->subviews()[2].get());
    ASSERT_NE(button, nullptr);
    button->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  }
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // Both taps post the store link, but only the installed app is opened by its own scheme.
  EXPECT_EQ(opened, std::vector<std::string>{"zelvometro://"});  // the other app is not installed
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["url"].stringValue(), "https://store.example/app/id222");
  EXPECT_EQ(posted[1]["url"].stringValue(), "https://store.example/app/id111");
}

TEST_F(AboutAppTest, TheGridMatchesItsReferencePicture) {
  writePicture("pics/a.png", 256, 256, Color::rgb255(230, 120, 40));
  writePicture("pics/b.png", 256, 256, Color::rgb255(60, 150, 220));
  writePicture("pics/wide.png", 552, 200, Color::rgb255(90, 170, 80));
  writeApps({{true, "pics/a.png", "metronome"}, {true, "pics/b.png", "tuner"}, {false, "pics/wide.png", "free"}});
  // An opaque background as high as the finished grid: the wide card's row ends at 220 + 100, and
  // 40 more make 360.
  auto backdrop = std::make_shared<plat::UIView>(CGRect{0, 0, 320, 360});
  backdrop->setBackgroundColor(Color::rgb255(236, 236, 238));
  auto grid = std::make_shared<KOVAboutAppView>(CGRect{0, 0, 320, 10});
  backdrop->addSubview(grid);
  grid->initConfig();
  grid->doAnimations();
  // Covers the staggered fade-in of three cards. The pictures are waited for separately, since
  // they come in real time.
  plat::RunLoop::main().runFor(1.5);
  for (KOVAboutAppCard* c : cards(*grid)) {
    pictureShown(*c);
    EXPECT_EQ(c->alpha(), 1);
    EXPECT_EQ(c->transform(), plat::CGAffineTransform{});
  }
  const plat::Image picture = plat::renderView(*backdrop, 2.0);
  // Leaves the drawn picture in the temporary folder, where it can be looked at when the
  // comparison fails.
  picture.writePNG(testing::TempDir() + "about-app-grid.png");
  EXPECT_REFERENCE_PICTURE(picture, "about-app-grid.png");
}

}  // namespace
