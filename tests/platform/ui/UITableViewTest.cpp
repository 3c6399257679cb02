#include "ui/UITableView.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/UITestSupport.h"

namespace plat {
namespace {

using TableViewTest = uitest::UITest;

// Sections of named rows; counts the cells it had to make.
struct Rows : UITableViewDataSource, UITableViewDelegate {
  std::vector<std::vector<std::string>> sections;
  int made = 0;
  std::vector<IndexPath> selected;
  bool editable = false;
  std::set<int64_t> keptRows;  // rows of section 0 whose editing style is None
  std::vector<std::string> indexTitles;
  std::vector<std::pair<std::string, int64_t>> indexAsked;

  int64_t numberOfSectionsInTableView(UITableView&) override { return int64_t(sections.size()); }
  int64_t numberOfRowsInSection(UITableView&, int64_t s) override { return int64_t(sections[size_t(s)].size()); }
  std::string titleForHeaderInSection(UITableView&, int64_t s) override { return "Section " + std::to_string(s); }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const IndexPath& p) override {
    auto cell = table.dequeueReusableCell("row");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(TableViewCellStyle::Default, "row");
      ++made;
    }
    cell->textLabel().setText(sections[size_t(p.section)][size_t(p.row)]);
    return cell;
  }
  bool canEditRowAtIndexPath(UITableView&, const IndexPath& p) override { return editable && p.section == 0; }
  std::vector<std::string> sectionIndexTitlesForTableView(UITableView&) override { return indexTitles; }
  // Titles past the sections stand for the last one.
  int64_t sectionForSectionIndexTitle(UITableView&, const std::string& title, int64_t index) override {
    indexAsked.emplace_back(title, index);
    return std::min<int64_t>(index, int64_t(sections.size()) - 1);
  }
  void commitEditingStyle(UITableView& table, TableViewCellEditingStyle style, const IndexPath& p) override {
    if (style != TableViewCellEditingStyle::Delete) return;
    auto& rows = sections[size_t(p.section)];
    rows.erase(rows.begin() + p.row);
    table.deleteRowsAtIndexPaths({p});
  }
  void didSelectRowAtIndexPath(UITableView&, const IndexPath& p) override { selected.push_back(p); }
  TableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, const IndexPath& p) override {
    return keptRows.count(p.row) ? TableViewCellEditingStyle::None : TableViewCellEditingStyle::Delete;
  }
};

Rows makeRows() {
  Rows rows;
  for (int s = 0; s < 2; ++s) {
    rows.sections.emplace_back();
    for (int r = 0; r < 20; ++r) rows.sections.back().push_back(std::to_string(s) + ":" + std::to_string(r));
  }
  return rows;
}

TEST_F(TableViewTest, MakesCellsOnlyForRowsInSightAndReusesThem) {
  Rows rows = makeRows();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 200});
  window->addSubview(table);
  table->setDelegate(&rows);
  table->setDataSource(&rows);
  table->selectRowAtIndexPath({0, 1}, false);  // before the first layout
  table->layoutIfNeeded();
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  // A 22-point header, then rows of 44: rows 0..4 touch the first 200 points.
  EXPECT_EQ(table->contentSize().height, 2 * 22 + 40 * 44);
  EXPECT_EQ(table->indexPathsForVisibleRows().size(), 5u);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 4})->textLabel().text(), "0:4");
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 5}), nullptr);
  int first = rows.made;

  std::set<UITableViewCell*> seen;
  for (double y = 0; y <= table->contentSize().height; y += 30) {
    table->setContentOffset({0, y});
    table->layoutIfNeeded();
    for (auto& p : table->indexPathsForVisibleRows()) {
      auto cell = table->cellForRowAtIndexPath(p);
      EXPECT_EQ(cell->textLabel().text(), std::to_string(p.section) + ":" + std::to_string(p.row));
      seen.insert(cell.get());
    }
  }
  EXPECT_LE(rows.made, first + 2);  // scrolling reuses what left the top
  EXPECT_EQ(int(seen.size()), rows.made);
  EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 200);  // clamped at the end
}

TEST_F(TableViewTest, ATapSelectsTheRowAndADragScrollsInstead) {
  Rows rows = makeRows();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 480});
  window->addSubview(table);
  table->setDelegate(&rows);
  table->setDataSource(&rows);
  table->layoutIfNeeded();

  tap({100, 22 + 44 * 2 + 10});
  ASSERT_EQ(rows.selected.size(), 1u);
  EXPECT_EQ(rows.selected[0], (IndexPath{0, 2}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());

  run(1);
  drag({100, 300}, {100, 100});
  table->layoutIfNeeded();
  EXPECT_EQ(rows.selected.size(), 1u);
  EXPECT_EQ(table->contentOffset().y, 200);
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
}

TEST_F(TableViewTest, TheIndexBarJumpsToTheSectionTheDataSourceNames) {
  Rows rows = makeRows();
  rows.sections.push_back({"2:0"});
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 480});
  window->addSubview(table);
  table->setDataSource(&rows);
  table->layoutIfNeeded();
  EXPECT_TRUE(table->sectionIndexTitles().empty());
  EXPECT_TRUE(table->sectionIndexRect().isEmpty());

  rows.indexTitles = {"A", "B", "C", "D"};
  table->reloadData();
  table->layoutIfNeeded();
  ASSERT_EQ(table->sectionIndexTitles(), rows.indexTitles);
  EXPECT_EQ(table->sectionIndexRect(), (CGRect{304, 0, 16, 480}));
  // Each title gets 120 points of the bar; "B" is section 1.
  tap({312, 130});
  table->layoutIfNeeded();
  ASSERT_EQ(rows.indexAsked.size(), 1u);
  EXPECT_EQ(rows.indexAsked[0], (std::pair<std::string, int64_t>{"B", 1}));
  EXPECT_EQ(table->contentOffset().y, 22 + 20 * 44);
  EXPECT_TRUE(rows.selected.empty());  // the bar takes the tap, not the row under it
  // The bar stays on screen as the table scrolls; the last section cannot
  // come to the top, so the table stops at its end.
  EXPECT_EQ(table->sectionIndexRect().minY(), table->contentOffset().y);
  tap({312, 470});  // in the window: the bottom of the bar
  EXPECT_EQ(rows.indexAsked.back(), (std::pair<std::string, int64_t>{"D", 3}));
  EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 480);

  rows.indexTitles.clear();
  table->reloadData();
  table->layoutIfNeeded();
  EXPECT_TRUE(table->sectionIndexRect().isEmpty());
}

TEST_F(TableViewTest, EditingDeletesThroughTheDataSource) {
  Rows rows = makeRows();
  rows.editable = true;
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 480});
  window->addSubview(table);
  table->setDelegate(&rows);
  table->setDataSource(&rows);
  table->setEditing(true);
  table->layoutIfNeeded();
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isEditing());

  // The mark only asks: the row shows its Delete button.
  tap({20, 22 + 10});  // the delete mark of row 0:0
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfRowsInSection(0), 20);
  UIButton* button = table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->currentTitle(), "Delete");
  // Any other tap takes the question back and does nothing else.
  tap({200, 22 + 44 + 10});
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton(), nullptr);
  EXPECT_EQ(table->numberOfRowsInSection(0), 20);
  // Asked again, the button deletes.
  tap({20, 22 + 10});
  table->layoutIfNeeded();
  button = table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton();
  ASSERT_NE(button, nullptr);
  tap(button->convertPointToView({button->bounds().midX(), button->bounds().midY()}, window.get()));
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfRowsInSection(0), 19);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel().text(), "0:1");
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton(), nullptr);
  EXPECT_TRUE(rows.selected.empty());  // editing taps select nothing

  // Leaving editing takes an open question back.
  tap({20, 22 + 10});
  table->setEditing(false);
  table->setEditing(true);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton(), nullptr);

  table->setContentOffset({0, 22 + 19 * 44});  // section 1 heads the view
  table->layoutIfNeeded();
  tap({20, 22 + 10});
  EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->deleteConfirmationButton(), nullptr);  // not editable
  EXPECT_EQ(table->numberOfRowsInSection(1), 20);
}

TEST_F(TableViewTest, RowsKeepTheirOwnEditingStyleAndMaySelectWhileEditing) {
  Rows rows = makeRows();
  rows.editable = true;
  rows.keptRows = {1};
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 480});
  window->addSubview(table);
  table->setDelegate(&rows);
  table->setDataSource(&rows);
  table->setEditing(true);
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->editingStyle(), TableViewCellEditingStyle::Delete);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->editingStyle(), TableViewCellEditingStyle::None);

  tap({20, 22 + 44 + 10});  // where row 0:1's delete mark would be
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfRowsInSection(0), 20);
  EXPECT_TRUE(rows.selected.empty());

  table->setAllowsSelectionDuringEditing(true);
  tap({200, 22 + 44 + 10});  // off the mark: selects
  tap({20, 22 + 44 + 10});   // no mark on this row: selects too
  EXPECT_EQ(rows.selected, (std::vector<IndexPath>{{0, 1}, {0, 1}}));
  tap({20, 22 + 10});  // row 0:0's mark still asks
  table->layoutIfNeeded();
  EXPECT_NE(table->cellForRowAtIndexPath({0, 0})->deleteConfirmationButton(), nullptr);
  EXPECT_EQ(rows.selected.size(), 2u);

  table->setEditing(false);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->editingStyle(), TableViewCellEditingStyle::None);
}

TEST_F(TableViewTest, AnimatedDeletionFadesTheRowOutWhileTheOthersMoveUp) {
  Rows rows = makeRows();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 480});
  window->addSubview(table);
  table->setDataSource(&rows);
  table->layoutIfNeeded();
  std::shared_ptr<UITableViewCell> gone = table->cellForRowAtIndexPath({0, 2});
  rows.sections[0].erase(rows.sections[0].begin() + 2);
  table->deleteRowsAtIndexPaths({{0, 2}}, true);
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel().text(), "0:3");
  EXPECT_NE(table->cellForRowAtIndexPath({0, 2}), gone);  // not handed out while it fades
  EXPECT_EQ(gone->superview(), table.get());
  EXPECT_EQ(gone->alpha(), 0);
  run(UITableView::kDeleteFadeDuration / 2);
  EXPECT_GT(gone->presentationAlpha(), 0);
  EXPECT_LT(gone->presentationAlpha(), 1);
  run(UITableView::kDeleteFadeDuration);
  EXPECT_EQ(gone->superview(), nullptr);
  EXPECT_EQ(gone->alpha(), 1);  // back in the pool, ready to show again
  EXPECT_EQ(table->dequeueReusableCell("row"), gone);
}

}  // namespace
}  // namespace plat
