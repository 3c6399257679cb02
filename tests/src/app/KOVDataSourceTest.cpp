/*
 * Checks how a data source answers a table view from a list of sections, each with a title and a
 * shared list of rows. The rows() helper boxes strings as row objects and titled() turns such an
 * object back into a cell, so the two must agree on the boxed type. The tests go from direct
 * questions, including ones past the end, to a real table that reloads after its rows change. The
 * last one covers deletion, which is passed on to a block, and the rule for which rows may be
 * edited.
 */
#include "app/settings/KOVDataSource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Returns a shared list, so a test that keeps the pointer can change the rows of a section that
// already uses it.
KOVDataSourceRows rows(std::vector<std::string> names) {
  auto out = std::make_shared<std::vector<std::any>>();
  for (auto& n : names) out->push_back(plat::Value(n));
  return out;
}

// Cells titled with their row objects.
std::shared_ptr<plat::UITableViewCell> titled(plat::UITableView&, const std::any& item, const plat::IndexPath&) {
  auto cell = std::make_shared<plat::UITableViewCell>(plat::TableViewCellStyle::Default, "Cell");
  // The cast names plat::Value, the type rows() stores; a row object of another type would make
  // any_cast throw.
  cell->textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
  return cell;
}

TEST(KOVDataSourceTest, AnswersTheTableForEachShapeOfSections) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> titles;
    std::vector<KOVDataSourceRows> items;
    std::vector<int64_t> rowsPerSection;
    std::vector<std::string> headers;
  };
  // The titles set the number of sections, not the row lists: two titles with one list give row
  // counts {1, 0}. An absent title comes back as an empty header.
  const Case cases[] = {
      {"no titles: no sections", {}, {}, {}, {}},
      {"an empty row list keeps its header", {"Letters"}, {rows({})}, {0}, {"Letters"}},
      {"empty and absent titles are plain gaps", {"", std::nullopt}, {rows({"a"}), rows({"b", "c"})}, {1, 2}, {"", ""}},
      {"a title without a row list has no rows", {"A", "B"}, {rows({"a"})}, {1, 0}, {"A", "B"}},
  };
  plat::UITableView table({0, 0, 320, 480});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVDataSource source(KOVDataSource::getSections(c.titles, c.items), titled);
    ASSERT_EQ(source.numberOfSectionsInTableView(table), int64_t(c.rowsPerSection.size()));
    for (size_t s = 0; s < c.rowsPerSection.size(); ++s) {
      EXPECT_EQ(source.numberOfRowsInSection(table, int64_t(s)), c.rowsPerSection[s]);
      EXPECT_EQ(source.titleForHeaderInSection(table, int64_t(s)), c.headers[s]);
    }
    // Beyond the sections and rows: nothing, never a read past the lists.
    const int64_t n = int64_t(c.rowsPerSection.size());
    EXPECT_EQ(source.numberOfRowsInSection(table, n), 0);
    EXPECT_EQ(source.titleForHeaderInSection(table, n), "");
    EXPECT_EQ(source.sectionItemAtSection(n), nullptr);
    EXPECT_EQ(source.itemAtIndexPath({n, 0}), nullptr);
    EXPECT_EQ(source.cellForRowAtIndexPath(table, {n, 0}), nullptr);
    if (n > 0) {
      // The row count is itself the first index past the end. For the empty "Letters" section that
      // is already row 0.
      EXPECT_EQ(source.itemAtIndexPath({0, c.rowsPerSection[0]}), nullptr);
    }
    // This plain source refuses editing even where the row exists; the last test uses the type
    // that allows it.
    EXPECT_FALSE(source.canEditRowAtIndexPath(table, {0, 0}));
  }
}

TEST(KOVDataSourceTest, RowsChangedInPlaceShowAfterAReload) {
  // The section item gets this same list, not a copy, which is what lets the changes below reach
  // the table.
  auto list = rows({"Sine", "Square"});
  KOVDataSource source({std::make_shared<KOVDataSourceSectionItem>(list)}, titled);
  plat::UITableView table({0, 0, 320, 480});
  // The table gets a plain pointer to the source. The source is declared first and so destroyed
  // last, which keeps the pointer valid for the table's whole life.
  table.setDataSource(&source);
  table.layoutIfNeeded();
  ASSERT_EQ(table.numberOfRowsInSection(0), 2);

  list->at(1) = plat::Value("Triangle");
  list->push_back(plat::Value("Sawtooth"));
  // One row replaced and one added: after the reload the count goes from 2 to 3 and row 1 shows
  // the new text.
  table.reloadData();
  table.layoutIfNeeded();
  ASSERT_EQ(table.numberOfRowsInSection(0), 3);
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 1})->textLabel().text(), "Triangle");
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 2})->textLabel().text(), "Sawtooth");

  // setItems replaces the whole list.
  source.sectionItemAtSection(0)->setItems(rows({"Only"}));
  table.reloadData();
  table.layoutIfNeeded();
  EXPECT_EQ(table.numberOfRowsInSection(0), 1);
}

TEST(KOVDataSourceTest, DeletionGoesToTheBlockAndOnlyTheUsersGroupIsEditable) {
  plat::UITableView table({0, 0, 320, 480});
  KOVDataSourceTemp source(KOVDataSource::getSections({"Mine", "Built in"}, {rows({"a", "b"}), rows({"c"})}), titled);

  // Without a deletion block a commit changes nothing.
  source.commitEditingStyle(table, plat::TableViewCellEditingStyle::Delete, {0, 1});
  EXPECT_EQ(source.numberOfRowsInSection(table, 0), 2);

  // Records what the block is asked to do, so the test can tell a forwarded commit from one the
  // source handled itself.
  std::vector<std::pair<plat::TableViewCellEditingStyle, plat::IndexPath>> asked;
  source.setDeleteCell([&](plat::UITableView&, plat::TableViewCellEditingStyle style, const plat::IndexPath& p) {
    asked.push_back({style, p});
  });
  source.commitEditingStyle(table, plat::TableViewCellEditingStyle::Delete, {0, 1});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, plat::TableViewCellEditingStyle::Delete);
  EXPECT_EQ(asked[0].second, (plat::IndexPath{0, 1}));
  EXPECT_EQ(source.numberOfRowsInSection(table, 0), 2);  // the block changes the rows, not the source

  struct Case {
    int32_t from;
    plat::IndexPath path;
    bool editable;
  };
  // A row is editable only when from is 0 and the section is 0. The "Built in" row at {1, 0} stays
  // locked for both values of from.
  for (const Case& c : {Case{0, {0, 0}, true}, Case{0, {0, 1}, true}, Case{0, {1, 0}, false}, Case{1, {0, 0}, false},
                        Case{1, {1, 0}, false}}) {
    source.setFrom(c.from);
    EXPECT_EQ(source.canEditRowAtIndexPath(table, c.path), c.editable)
        << "from " << c.from << " at " << c.path.section << "," << c.path.row;
  }
}

}  // namespace
