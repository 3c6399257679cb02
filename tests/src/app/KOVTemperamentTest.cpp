#include "app/PListUtils.h"
#include "app/settings/KOVTemperament.h"
#include "foundation/PropertyList.h"
#include "support/AppTest.h"

namespace {

class KOVTemperamentTest : public AppTest {
 protected:
  plat::Value file() const { return plat::readPropertyList(documentsTable().string()); }
  plat::Value userGroup() const { return file()["Temperament"][0]; }
  // Writes and reloads, as the editor pages do.
  bool save(KOVTemperament& t, int64_t index) {
    const bool ok = t.save(index);
    if (ok) PListUtils::sharedUtils().loadTemperament();
    return ok;
  }
  bool remove(int64_t row) {
    const bool ok = KOVTemperament::removeByIndexPath({0, row});
    if (ok) PListUtils::sharedUtils().loadTemperament();
    return ok;
  }
};

KOVTemperament named(std::optional<std::string> title, float c1 = 0) {
  KOVTemperament t;
  t.setTitle(std::move(title));
  t.setCent(1, c1);
  return t;
}

}  // namespace

TEST_F(KOVTemperamentTest, StoresReplacesAndRemovesInTheUsersGroupOnly) {
  // A bundle table with an extra key, which the first write drops.
  plat::Value bundled = plat::readPropertyList((bundle_ / "TemperamentTable.plist").string());
  bundled.set("ad", "<p>hello</p>");
  setBundleTable("TemperamentTable", bundled);
  std::filesystem::remove(documentsTable());
  reload();
  const plat::Value before = PListUtils::sharedUtils().data();

  KOVTemperament empty = named("", 1.0f), missing = named(std::nullopt, 2.0f), a = named("A", 3.0f);
  ASSERT_TRUE(save(empty, -1));
  EXPECT_EQ(empty.title(), "Default");
  ASSERT_TRUE(save(missing, 0 + 5));  // past the end appends
  ASSERT_TRUE(save(a, 1));            // within the group replaces in place
  KOVTemperament dup = named("A", 4.0f);
  ASSERT_TRUE(save(dup, -1));  // names need not be unique

  plat::Value group = userGroup();
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0]["Name"].stringValue(), "Default");
  EXPECT_EQ(group[1]["Name"].stringValue(), "A");
  EXPECT_EQ(group[1]["Temp"][0].realValue(), 3.0);
  EXPECT_EQ(group[2]["Temp"][0].realValue(), 4.0);
  ASSERT_EQ(group[0]["Temp"].size(), 12u);  // zeros are written too
  EXPECT_TRUE(group[0]["Temp"][11].isReal());

  const plat::Value written = file();
  EXPECT_EQ(written.size(), 2u);  // "Group" and "Temperament" only
  EXPECT_EQ(written["Group"], before["Group"]);
  for (size_t g = 1; g < before["Temperament"].size(); ++g) {
    EXPECT_EQ(written["Temperament"][g], before["Temperament"][g]) << "group " << g;
  }

  EXPECT_FALSE(remove(3));  // not a row of the user's group: nothing is written
  EXPECT_FALSE(remove(-1));
  EXPECT_EQ(file(), written);
  ASSERT_TRUE(remove(0));
  ASSERT_TRUE(remove(0));
  ASSERT_TRUE(remove(0));
  EXPECT_TRUE(userGroup().isArray());  // the group stays, empty
  EXPECT_EQ(userGroup().size(), 0u);
}

TEST_F(KOVTemperamentTest, AFailedWriteLeavesTheTableAsItWas) {
  // A directory where the file should be: the atomic rename cannot replace it.
  std::filesystem::remove(documentsTable());
  std::filesystem::create_directories(documentsTable());
  KOVTemperament t = named("X");
  EXPECT_FALSE(t.save(-1));
  EXPECT_TRUE(std::filesystem::is_directory(documentsTable()));
  EXPECT_EQ(PListUtils::getTemperaments()[0].size(), 0u);
}
