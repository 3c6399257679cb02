/*
 * Checks the table data source directly: how it groups, filters and sorts items into sections,
 * maps items to index paths, fills cells and fetches pictures. A test appends items and then calls
 * update, which rebuilds the sections; changes to the grouping, the filter or the sorting show
 * after that call too. One controller object plays the three delegate roles of the source, and its
 * public sets decide what is hidden or selected. Most tests call the table methods themselves with
 * a plain table view, while those about scrolling and pictures bind a table in a window so that
 * cells are really laid out.
 */
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "foundation/Collation.h"
#include "foundation/Locale.h"
#include "graphics/GraphicsContext.h"
#include "plaza/dialogs/PZGraphObjectTableCell.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

// Without a name the key is left out of the dictionary altogether, which is a different input from
// an empty name.
PZGraphObject::Ptr person(const std::string& id, const std::optional<std::string>& name) {
  plat::Value::Dictionary d{{"id", plat::Value(id)}};
  if (name) d["name"] = plat::Value(*name);
  return std::make_shared<PZGraphObject>(std::move(d));
}

// Ids are positions counted from 1: in {"bob", "alice"} bob gets "1" and alice "2". Tests use
// these ids for picture paths and for the selection.
std::vector<PZGraphObject::Ptr> people(const std::vector<std::string>& names) {
  std::vector<PZGraphObject::Ptr> out;
  for (size_t i = 0; i < names.size(); ++i) out.push_back(person(std::to_string(i + 1), names[i]));
  return out;
}

// Gives "?" when the name is missing or not a string, so such an item can still be listed and
// compared.
std::string name(const PZGraphObject::Ptr& item) {
  PZGraphValue v = item->objectForKey("name");
  return v.value().isString() ? v.value().stringValue() : std::string("?");
}

// One flat colour over the whole image, so comparing a single pixel is enough to tell which
// picture a cell shows.
plat::Image square(plat::Color color) {
  plat::Image image(80, 80);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(color);
  ctx.fillRect({0, 0, 80, 80});
  return image;
}

std::string pngBytes(const plat::Image& image) {
  std::vector<uint8_t> bytes = image.pngData();
  return std::string(bytes.begin(), bytes.end());
}

// Names as titles, the picture at the image host under the item's id, and
// a record of what was asked.
struct Controller : PZGraphObjectViewControllerDelegate, PZGraphObjectSelectionQueryDelegate,
                    PZGraphObjectDataSourceDataNeededDelegate {
  std::string pictureBase;
  std::set<std::string> selectedIDs;
  std::set<std::string> hiddenNames;
  // The index path of each request for more data, in order, so a test can check both how often and
  // for which row the source asked.
  std::vector<plat::IndexPath> needed;
  std::string graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override {
    return name(item);
  }
  std::string graphObjectTableDataSourceSubtitleOfItem(PZGraphObjectTableDataSource&,
                                                       const PZGraphObject::Ptr& item) override {
    return "id " + item->objectID().value().stringValue();
  }
  std::optional<std::string> graphObjectTableDataSourcePictureUrlOfItem(PZGraphObjectTableDataSource&,
                                                                        const PZGraphObject::Ptr& item) override {
    // For an item with the id "1" this is the base followed by "1.png", the path under which the
    // picture test serves its images.
    return pictureBase + item->objectID().value().stringValue() + ".png";
  }
  bool graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override {
    // With no hidden names each item passes, so tests that leave the set empty see the source
    // unfiltered.
    return !hiddenNames.count(name(item));
  }
  bool graphObjectTableDataSourceSelectionIncludesItem(PZGraphObjectTableDataSource&,
                                                       const PZGraphObject::Ptr& item) override {
    return selectedIDs.count(item->objectID().value().stringValue()) > 0;
  }
  void graphObjectTableDataSourceNeedsData(PZGraphObjectTableDataSource&, const plat::IndexPath& path) override {
    needed.push_back(path);
  }
};

// Sets the controller in all its roles except the one that supplies more data; the test of the
// activity row sets that itself, since having that delegate changes the number of rows.
class GraphObjectTableTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    // Sorting and collation can depend on the language, so the tests fix it, and TearDown puts the
    // normal choice back.
    plat::setPreferredLanguagesOverride(std::vector<std::string>{"en-US"});
    controller.pictureBase = server.imageURL("/pictures/");
    source->controllerDelegate = &controller;
    source->selectionDelegate = &controller;
    source->groupByField = "name";
  }
  void TearDown() override {
    // A test may end with a download still under way, as the picture test does with carl's.
    // Cancelling comes first, while the server and the controller still exist.
    source->cancelPendingRequests();
    plat::setPreferredLanguagesOverride(std::nullopt);
    PlazaLoadFixture::TearDown();
  }
  // A section that does not exist gives no items pointer and thus an empty list.
  std::vector<std::string> sectionNames(int64_t section) {
    std::vector<std::string> out;
    if (auto* items = source->sectionItemsForSection(section)) {
      for (auto& item : *items) out.push_back(name(item));
    }
    return out;
  }
  // The layout at the end makes the table ask for the cells in sight, so with pictures enabled the
  // downloads have started when this returns.
  std::shared_ptr<plat::UITableView> tableIn(double height) {
    auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, height});
    window->addSubview(table);
    source->bindTableView(*table);
    table->layoutIfNeeded();
    return table;
  }

  // Declared before the source, which holds pointers to it: members are destroyed in reverse
  // order, so the controller is still there when the source goes.
  Controller controller;
  std::shared_ptr<PZGraphObjectTableDataSource> source = std::make_shared<PZGraphObjectTableDataSource>();
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

TEST_F(GraphObjectTableTest, SectionsByFirstLetterWithHeadersAndIndexAboveFiveItems) {
  // This table is not bound to the source. It merely fills the table argument of the methods
  // called below.
  auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, 480});
  // Expected section keys in order, then whether headers and the index bar are shown. Headers
  // depend on the number of items, and the index bar also needs more than one key.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> keys;
    bool sections;
    bool index;
  };
  const Case cases[] = {
      // Five rows: no headers, no index.
      {{"bob", "alice", "Bea", "carl", "x"}, {"A", "B", "C", "X"}, false, false},
      // Six: headers and an index.
      {{"bob", "alice", "Bea", "carl", "x", "Ann"}, {"A", "B", "C", "X"}, true, true},
      // One key: headers but no index bar.
      {{"a1", "a2", "a3", "a4", "a5", "a6"}, {"A"}, true, false},
      // Missing or empty names share the empty key; a long first letter
      // upper-cases like the platform's ("ß" becomes "SS").
      {{"", "ßen", "émile", "Éva"}, {"", "É", "SS"}, false, false},
  };
  for (const Case& c : cases) {
    // The cases share one source, so the items of the previous case must go before the next ones
    // are counted.
    source->clearGraphObjects();
    source->appendGraphObjects(people(c.names));
    source->update();
    // Keys are upper-cased first letters, so "bob" and "Bea" both fall under "B", and the keys
    // come out sorted whatever the order of the items.
    EXPECT_EQ(source->indexKeys(), c.keys) << c.names[0];
    EXPECT_EQ(source->showSections(), c.sections) << c.names.size();
    EXPECT_EQ(source->sectionIndexTitlesForTableView(*table).empty(), !c.index) << c.names.size();
    EXPECT_EQ(source->titleForHeaderInSection(*table, 0).empty(), !c.sections);
  }
  // A missing field goes where the empty one does.
  source->clearGraphObjects();
  // One item without the field and one with an empty value: both end up under the empty key, which
  // gives one section of two.
  source->appendGraphObjects(std::vector<PZGraphObject::Ptr>{person("1", std::nullopt), person("2", "")});
  source->update();
  EXPECT_EQ(source->indexKeys(), (std::vector<std::string>{""}));
  EXPECT_EQ(source->indexMap().at("").size(), 2u);
  // No group field: everything in the one section with the empty key.
  source->groupByField.reset();
  // Added without clearing, so these two join the two from above and the single section holds
  // four.
  source->appendGraphObjects(people({"x", "y"}));
  source->update();
  EXPECT_EQ(source->indexKeys(), (std::vector<std::string>{""}));
  EXPECT_EQ(source->indexMap().at("").size(), 4u);
}

TEST_F(GraphObjectTableTest, FilterAndSortOrderEachSection) {
  controller.hiddenNames = {"Bert"};
  source->appendGraphObjects(people({"bob", "Bert", "anna", "Émile", "eve", "Adam", "ella"}));
  source->setSortingBySingleField("name", true);
  source->update();
  // Without collation an accented letter is a key of its own, so "Émile" is kept apart from "eve"
  // and "ella".
  EXPECT_EQ(source->indexKeys(), (std::vector<std::string>{"A", "B", "E", "É"}));
  EXPECT_EQ(sectionNames(0), (std::vector<std::string>{"Adam", "anna"}));
  // "Bert" would belong here too, but the filter takes him out before the sections are built.
  EXPECT_EQ(sectionNames(1), (std::vector<std::string>{"bob"}));
  EXPECT_TRUE(source->showSections());  // six shown, the hidden one not counted
  // The new order takes effect with the update that follows. The false asks for descending order,
  // so "eve" now comes before "ella", although "ella" is the smaller name.
  source->setSortingByFields({"name"}, false);
  source->update();
  EXPECT_EQ(sectionNames(2), (std::vector<std::string>{"eve", "ella"}));
}

TEST_F(GraphObjectTableTest, CollationGivesEverySectionAndItsIndex) {
  auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, 480});
  source->setUseCollation(true);
  ASSERT_TRUE(source->collation());
  source->appendGraphObjects(people({"bob", "Émile", "zoë", "42nd St", "alice", "Ann"}));
  source->setSortingBySingleField("name", true);
  source->update();
  // One section for each letter from A to Z, plus a last one for names that start with anything
  // else. They exist even when they are empty.
  ASSERT_EQ(source->numberOfSectionsInTableView(*table), 27);
  // Letter case does not decide the order: a plain byte comparison would put "Ann" before "alice".
  EXPECT_EQ(sectionNames(0), (std::vector<std::string>{"alice", "Ann"}));
  // With collation the accent is ignored for grouping, so this name lands under "E" instead of
  // getting its own key.
  EXPECT_EQ(sectionNames(4), (std::vector<std::string>{"Émile"}));
  EXPECT_EQ(sectionNames(26), (std::vector<std::string>{"42nd St"}));
  EXPECT_EQ(source->titleForHeaderInSection(*table, 4), "E");
  EXPECT_EQ(source->titleForHeaderInSection(*table, 3), "");  // empty sections have no header
  // The index bar lists the 27 titles although just five sections hold items, so a title's
  // position equals its section number.
  EXPECT_EQ(source->sectionIndexTitlesForTableView(*table).size(), 27u);
  EXPECT_EQ(source->sectionForSectionIndexTitle(*table, "Z", 25), 25);
  EXPECT_EQ(source->indexPathForItem((*source->sectionItemsForSection(25))[0]), (plat::IndexPath{25, 0}));
  // Headers and the index bar, as the table shows them.
  auto shown = tableIn(150);
  shown->scrollToSectionIndexTitle(4);
  shown->layoutIfNeeded();
  EXPECT_EQ(shown->contentOffset().y, shown->topOfSection(4));  // "E" at the top
  EXPECT_GT(shown->topOfSection(4), 0);
  shown->setContentOffset({0, 0});
  shown->layoutIfNeeded();
  // The picture is written for looking at; no expectation depends on it.
  plat::snapshotView(*shown, 2).writePNG(std::string(ZELVO_BINARY_DIR) + "/graph_object_table_sections.png");
  source->setUseCollation(false);
  EXPECT_FALSE(source->collation());
}

TEST_F(GraphObjectTableTest, ItemsAndIndexPathsInAndOutOfRange) {
  auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, 480});
  auto items = people({"bob", "alice", "anna"});
  source->appendGraphObjects(items);
  source->update();
  // Section "A" holds alice and anna in the order they were added, as no sorting is set, so row 1
  // is anna, the third item passed in.
  EXPECT_EQ(source->itemAtIndexPath({0, 1}), items[2]);
  // A row past the end of its section, a section past the last one, and a negative section and
  // row.
  for (plat::IndexPath p : {plat::IndexPath{0, 2}, plat::IndexPath{2, 0}, plat::IndexPath{-1, 0},
                            plat::IndexPath{0, -1}}) {
    EXPECT_EQ(source->itemAtIndexPath(p), nullptr) << p.section << "," << p.row;
    // A path without an item still gives a cell, with an empty title and no checkmark, so the
    // table has something to show.
    auto cell = std::static_pointer_cast<PZGraphObjectTableCell>(source->cellForRowAtIndexPath(*table, p));
    EXPECT_EQ(cell->title(), "");
    EXPECT_EQ(cell->accessoryType(), plat::TableViewCellAccessory::None);
  }
  // Another dictionary with the same id resolves to the first one's row.
  EXPECT_EQ(source->indexPathForItem(person("3", "anna")), (plat::IndexPath{0, 1}));
  // Here the section "A" exists but no item in it has the id, while on the next line there is no
  // section for "Z" at all. Both give no path.
  EXPECT_EQ(source->indexPathForItem(person("9", "anna")), std::nullopt);
  EXPECT_EQ(source->indexPathForItem(person("9", "zed")), std::nullopt);
  EXPECT_FALSE(source->canEditRowAtIndexPath(*table, {0, 0}));
}

TEST_F(GraphObjectTableTest, TheActivityRowAsksForDataOnlyWithADelegateWhileMoreIsExpected) {
  auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, 480});
  source->appendGraphObjects(people({"bob", "alice"}));
  source->update();
  EXPECT_TRUE(source->expectingMoreGraphObjects());
  EXPECT_EQ(source->numberOfRowsInSection(*table, 1), 1);  // no delegate, no activity row
  source->dataNeededDelegate = &controller;
  EXPECT_EQ(source->numberOfRowsInSection(*table, 0), 1);
  // The extra row comes after the items of the last section: section 1 has bob in row 0 and the
  // activity row in row 1, while section 0 is unchanged.
  EXPECT_EQ(source->numberOfRowsInSection(*table, 1), 2);
  EXPECT_TRUE(source->isActivityIndicatorIndexPath({1, 1}));
  // Making the cell for this row is also what asks the delegate for data. The row counts above
  // asked for nothing, so exactly one request is recorded.
  auto cell = std::static_pointer_cast<PZGraphObjectTableCell>(source->cellForRowAtIndexPath(*table, {1, 1}));
  ASSERT_TRUE(cell->activityIndicator());
  EXPECT_TRUE(cell->activityIndicator()->isAnimating());
  ASSERT_EQ(controller.needed.size(), 1u);
  EXPECT_EQ(controller.needed[0], (plat::IndexPath{1, 1}));
  // The same cell reused for an item stops spinning.
  table->reloadData();
  source->cellForRowAtIndexPath(*table, {0, 0});

  // An empty list and no list mean different things: the first is a page that happened to bring
  // nothing, the second says that no more pages will come.
  source->appendGraphObjects(std::vector<PZGraphObject::Ptr>{});  // an empty page: still expecting
  EXPECT_TRUE(source->expectingMoreGraphObjects());
  source->appendGraphObjects(std::nullopt);  // the end
  EXPECT_FALSE(source->expectingMoreGraphObjects());
  EXPECT_EQ(source->numberOfRowsInSection(*table, 1), 1);
  // Marking the end leaves the items already loaded in place.
  EXPECT_EQ(source->data()->size(), 2u);
  // Starting over drops the items and expects data again, so the activity row can come back for
  // the new list.
  source->prepareForNewRequest();
  EXPECT_FALSE(source->data());
  EXPECT_FALSE(source->hasGraphObjects());
  EXPECT_TRUE(source->expectingMoreGraphObjects());
}

TEST_F(GraphObjectTableTest, FieldsAreSortedOnceEach) {
  source->groupByField = "name";
  // The result joins both arguments with the grouping field. Here "name" comes in twice, from the
  // grouping and from the second argument, but is listed once.
  EXPECT_EQ(source->fieldsForRequestIncluding({"picture"}, {"id", "name"}), "id,name,picture");
  source->groupByField = "Last_Name";
  // "Last_Name" stands between "id" and "picture", so letter case is ignored in the order; by
  // bytes the capital letter would come first.
  EXPECT_EQ(source->fieldsForRequestIncluding({"picture", "id"}, {"id", "first_name"}),
            "first_name,id,Last_Name,picture");
  source->groupByField.reset();
  EXPECT_EQ(source->fieldsForRequestIncluding({}, {}), "");
}

TEST_F(GraphObjectTableTest, CachedPicturesShowAtOnceOthersWhenTheyArrive) {
  // Pictures are served for the ids 1 and 2 but not for carl's id 3, whose download therefore
  // cannot succeed.
  server.serveImage("/pictures/1.png", pngBytes(square(plat::Color::rgb255(200, 40, 40))));
  server.serveImage("/pictures/2.png", pngBytes(square(plat::Color::rgb255(40, 160, 60))));
  source->itemPicturesEnabled = true;
  source->itemSubtitleEnabled = true;
  source->defaultPicture = square(plat::Color::rgb255(128, 128, 128));
  controller.selectedIDs = {"2"};
  source->appendGraphObjects(people({"alice", "bob", "carl"}));
  source->update();
  auto table = tableIn(480);

  // First pass: downloads under way, the default picture shows.
  auto cell0 = std::static_pointer_cast<PZGraphObjectTableCell>(table->cellForRowAtIndexPath({0, 0}));
  auto cell1 = std::static_pointer_cast<PZGraphObjectTableCell>(table->cellForRowAtIndexPath({1, 0}));
  ASSERT_TRUE(cell0 && cell1);
  // Checked before the main loop runs, so no download can have been delivered and the grey default
  // must show.
  EXPECT_EQ(cell0->picture().pixel(10, 10), source->defaultPicture.pixel(10, 10));
  EXPECT_EQ(cell0->subtitle(), "id 1");
  EXPECT_EQ(cell1->accessoryType(), plat::TableViewCellAccessory::Checkmark);
  EXPECT_EQ(cell0->accessoryType(), plat::TableViewCellAccessory::None);
  // One download per person, carl's included, as a missing picture is not known before the server
  // has answered.
  EXPECT_EQ(source->pendingConnectionCount(), 3u);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return source->pendingConnectionCount() == 0; }));
  // The pictures reached the cells in sight; the missing one left the default.
  EXPECT_EQ(cell0->picture().pixel(10, 10), square(plat::Color::rgb255(200, 40, 40)).pixel(10, 10));
  EXPECT_EQ(cell1->picture().pixel(10, 10), square(plat::Color::rgb255(40, 160, 60)).pixel(10, 10));
  // Remembered to compare with after the reload; an unchanged count means that the picture came
  // from the cache.
  int hits = server.hits("/pictures/1.png");

  // Second pass: the cached pictures show in the same pass, with no
  // download.
  table->reloadData();
  table->layoutIfNeeded();
  // The reload may hand the row a different cell, so it is fetched again rather than reusing the
  // old pointer.
  cell0 = std::static_pointer_cast<PZGraphObjectTableCell>(table->cellForRowAtIndexPath({0, 0}));
  EXPECT_EQ(cell0->picture().pixel(10, 10), square(plat::Color::rgb255(200, 40, 40)).pixel(10, 10));
  EXPECT_EQ(server.hits("/pictures/1.png"), hits);
  // A failed download leaves nothing in the cache, so carl's picture is asked for again on each
  // pass.
  EXPECT_EQ(source->pendingConnectionCount(), 1u);  // only carl's, never cached
  plat::snapshotView(*table, 2).writePNG(std::string(ZELVO_BINARY_DIR) + "/graph_object_table.png");
}

}  // namespace
