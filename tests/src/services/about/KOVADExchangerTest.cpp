// The cross-promotion list: where its items come from, the table's rows
// and choices, the silent refresh, and its picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "services/DUDIzi.h"
#include "services/S3Downloader.h"
#include "services/about/KOVADExangeDataSource.h"
#include "services/about/KOVADExchangerTabelView.h"
#include "services/about/KOVADExchangerTabelViewCell.h"
#include "support/ReferencePicture.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::Value;

// Gives every test a home folder of its own, so a downloaded copy written by one test is not read
// by another. The data source is shared by the whole process and keeps what it last read, so SetUp
// reloads it once the new home is in force.
class CrossPromotion : public ::testing::Test {
 protected:
  void SetUp() override { source().reload(); }
  // Runs while scopedHome still stands, because members are destroyed after TearDown, so
  // downloadedPath() still leads into the temporary home.
  void TearDown() override {
    plat::URLOpener::shared().setBackend({});
    std::filesystem::remove(KOVADExangeDataSource::downloadedPath());
  }
  static KOVADExangeDataSource& source() { return KOVADExangeDataSource::currentADExangeDataSource(); }
  // Writes a downloaded copy with one item per title.
  static void writeCopy(const std::vector<Value::Dictionary>& items) {
    Value::Array list;
    for (const auto& item : items) list.push_back(item);
    ASSERT_TRUE(plat::writePropertyList(KOVADExangeDataSource::downloadedPath(), Value::Dictionary{{"items", list}}));
  }
  // Reads what the shared source holds in memory and not the file, so a copy written without a
  // reload does not show here.
  static std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const Value& item : source().data()["items"].arrayValue()) out.push_back(item["title"].stringValue());
    return out;
  }

  testsupport::TempDir home;
  // Must be declared after home, whose path it takes: members are constructed in the order of
  // their declaration.
  testsupport::ScopedHome scopedHome{home.path()};
  // The titles of the list in the bundle, in its order. They are expected wherever no usable
  // downloaded copy exists.
  const std::vector<std::string> bundleTitles{"Zelvo Metronome", "Zelvo Chords", "What's New in Zelvo"};
};

TEST_F(CrossPromotion, TheDownloadedCopyWinsUntilItIsGoneOrDamaged) {
  EXPECT_EQ(titles(), bundleTitles);
  writeCopy({{{"title", "Fresh"}}});
  EXPECT_EQ(titles(), bundleTitles) << "read only on reload";
  // Any instance reloads the shared one.
  source().reload();
  EXPECT_EQ(titles(), std::vector<std::string>{"Fresh"});

  std::filesystem::remove(KOVADExangeDataSource::downloadedPath());
  source().reload();
  EXPECT_EQ(titles(), bundleTitles);

  // Two kinds of damage: XML that breaks off in the middle, and a well-formed property list whose
  // root is an array instead of a dictionary. Both must fall back to the bundle's list.
  for (const char* damaged : {"<plist><dict><key>items", "<plist><array/></plist>"}) {
    testsupport::writeFile(KOVADExangeDataSource::downloadedPath(), damaged);
    source().reload();
    EXPECT_EQ(titles(), bundleTitles) << damaged;
  }
  EXPECT_TRUE(KOVADExangeDataSource::getData(home / "missing.plist").isNull());
}

TEST_F(CrossPromotion, RowsShowTheItemsAndAChoiceOpensOrPostsIt) {
  std::vector<std::string> opened;
  // Only https addresses count as openable, so the second item's own scheme is refused and its
  // choice has to fall back to posting.
  plat::URLOpener::shared().setBackend({[](const std::string& url) { return url.rfind("https:", 0) == 0; },
                                        [&](const std::string& url) {
                                          opened.push_back(url);
                                          return true;
                                        }});
  std::vector<std::string> posted;
  Value info;
  // The observer holds references to locals of this test, so it has to be removed before the test
  // returns.
  plat::NotificationCenter::defaultCenter().addObserver(
      this,
      [&](const plat::Notification& n) {
        posted.push_back(n.name);
        info = n.userInfo;
      },
      "kOpenWhatsNew");
  // One item per outcome: an address that opens and a notification name, where the address wins;
  // an address that cannot open, where the name is posted with its data; neither of the two; and
  // icon bytes that are no picture.
  writeCopy({{{"title", "Metronome"}, {"desc", "Clicks"}, {"url", "https://apps.zelvo.invalid/m"},
              {"ename", "kOpenWhatsNew"}},
             {{"title", "News"}, {"url", "zelvo-whatsnew://open"}, {"ename", "kOpenWhatsNew"},
              {"edata", Value::Dictionary{{"page", 2}}}},
             {{"title", "Nothing"}, {"url", "not a url"}},
             {{"title", "Bad icon"}, {"icon", Value::Data{1, 2, 3}}}});
  source().reload();

  auto table = KOVADExchangerTabelView::fromLayout({0, 0, 320, 300});
  table->layoutIfNeeded();
  ASSERT_EQ(table->numberOfRowsInSection(0), 4);
  auto cell = std::dynamic_pointer_cast<KOVADExchangerTabelViewCell>(table->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "ADCell");
  EXPECT_EQ(cell->textLabel().text(), "Metronome");
  EXPECT_EQ(cell->detailTextLabel().text(), "Clicks");
  EXPECT_EQ(cell->detailTextLabel().numberOfLines(), 2);
  // The content starts 130 points in and takes the rest of the row, 320 - 130 = 190 points.
  EXPECT_EQ(cell->contentView().frame().origin.x, 130);
  EXPECT_EQ(cell->contentView().frame().size.width, 320 - 130);
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 3})->imageView().image());

  // Four choices give one opened address and one notification: row 0 does not post although it has
  // a name, and rows 2 and 3 do nothing.
  for (int64_t row = 0; row < 4; ++row) table->didSelectRowAtIndexPath(*table, {0, row});
  EXPECT_EQ(opened, std::vector<std::string>{"https://apps.zelvo.invalid/m"});
  EXPECT_EQ(posted, std::vector<std::string>{"kOpenWhatsNew"});
  // The item's "edata" dictionary arrives as the notification's user info.
  EXPECT_EQ(info["page"].integerValue(), 2);
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

// The plain constructor leaves the table without rows or background; initConfig supplies both, and
// the three rows are the bundle's list.
TEST_F(CrossPromotion, ATableMadeInCodeHasNothingUntilConfigured) {
  KOVADExchangerTabelView table({0, 0, 320, 300});
  table.reloadData();
  table.layoutIfNeeded();
  EXPECT_EQ(table.numberOfRowsInSection(0), 0);
  EXPECT_FALSE(table.backgroundPattern());
  table.initConfig();
  table.reloadData();
  table.layoutIfNeeded();
  EXPECT_EQ(table.numberOfRowsInSection(0), 3);
  EXPECT_TRUE(table.backgroundPattern());
  EXPECT_EQ(table.backgroundPattern().scale(), 2.0);

  // A list reported as updated reloads every configured table.
  writeCopy({{{"title", "Only"}}});
  // The test calls neither reload() nor reloadData() here, so the single row shows that this call
  // makes both the source and the table take up the new file.
  source().hasNotifUpdated();
  table.layoutIfNeeded();
  EXPECT_EQ(table.numberOfRowsInSection(0), 1);
}

TEST_F(CrossPromotion, CheckingForANewListGoesThroughTheSilentRecord) {
  // A local port on which no server is expected, so the check can be started without a list ever
  // being delivered.
  DUDIzi::sharedDUDIzi().setADPkg(std::string("http://127.0.0.1:1/ad.plist"));
  int updates = 0;
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [&](const plat::Notification&) { ++updates; }, KOVADExangeDataSource::kEventADUpdated);
  source().checkNewAD();
  ASSERT_NE(source().downloader(), nullptr);
  const S3Downloader& record = *source().downloader();
  EXPECT_EQ(record.URL(), "http://127.0.0.1:1/ad.plist");
  EXPECT_EQ(record.ETagKey(), record.URL());
  EXPECT_EQ(record.DestPath(), KOVADExangeDataSource::downloadedPath());
  EXPECT_TRUE(record.EnablePrecheck());
  EXPECT_FALSE(std::filesystem::exists(KOVADExangeDataSource::downloadedPath()));
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(titles(), bundleTitles);
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // The package address lives in a shared object and would otherwise carry over into later tests.
  DUDIzi::sharedDUDIzi().setADPkg(std::nullopt);
}

TEST_F(CrossPromotion, TheBundlesListMatchesItsReferencePicture) {
  plat::UIWindow window({0, 0, 512, 312});
  window.setBackgroundColor(plat::Color::white(1));
  auto table = KOVADExchangerTabelView::fromLayout({0, 0, 512, 312});
  window.addSubview(table);
  table->layoutIfNeeded();
  EXPECT_REFERENCE_PICTURE(plat::renderView(window, 2.0), "cross-promotion-list.png");
}

}  // namespace
