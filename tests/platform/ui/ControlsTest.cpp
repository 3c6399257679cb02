// The segment control, the switch, the text view, and a table's footers and
// accessory views, driven by touches.

#include <gtest/gtest.h>

#include "support/UITestSupport.h"
#include "ui/UISegmentedControl.h"
#include "ui/UISwitch.h"
#include "ui/UITableView.h"
#include "ui/UITextView.h"

namespace {

using ControlsTest = uitest::UITest;

// Taps come in window coordinates, while segmentAtPoint takes the control's own. The control
// starts at x 10, so the tap at 260 lands at 250 of 300, in the third segment, and the one at 20
// lands at 10, in the first.
TEST_F(ControlsTest, ASegmentTapSelectsItOnceAndCodeSendsNothing) {
  auto sg = std::make_shared<plat::UISegmentedControl>(std::vector<std::string>{"Low", "Median", "High"},
                                                       plat::CGRect{10, 10, 300, 30});
  window->addSubview(sg);
  std::vector<int64_t> changes;
  sg->addTarget(this, [&](plat::UIControl& c) { changes.push_back(static_cast<plat::UISegmentedControl&>(c).selectedSegmentIndex()); },
                plat::kControlEventValueChanged);
  // Set from code with the target already registered: this 1 must be missing from changes.
  sg->setSelectedSegmentIndex(1);
  tap({260, 25});
  tap({260, 25});  // already selected: no change
  tap({20, 25});
  EXPECT_EQ(changes, (std::vector<int64_t>{2, 0}));
  sg->setSelectedSegmentIndex(7);  // kept as given, selecting none
  EXPECT_EQ(sg->selectedSegmentIndex(), 7);
  EXPECT_EQ(sg->titleForSegment(7), "");
  EXPECT_EQ(sg->segmentAtPoint({150, 15}), 1);
  EXPECT_EQ(sg->segmentAtPoint({-1, 15}), plat::UISegmentedControl::kNoSegment);
}

TEST_F(ControlsTest, ASwitchInACellFlipsOnATapAndTheCellMakesRoomForIt) {
  // One object serves as data source and delegate. Each of the two sections has one row; only the
  // second section's row carries the switch, and only the first section has a footer.
  struct Source : plat::UITableViewDataSource, plat::UITableViewDelegate {
    // The 10 x 10 given here does not last: in the cell the switch measures kSize.
    std::shared_ptr<plat::UISwitch> toggle = std::make_shared<plat::UISwitch>(plat::CGRect{0, 0, 10, 10});
    std::shared_ptr<plat::UIView> footer = std::make_shared<plat::UIView>();
    int selected = 0;
    int64_t numberOfSectionsInTableView(plat::UITableView&) override { return 2; }
    int64_t numberOfRowsInSection(plat::UITableView&, int64_t) override { return 1; }
    std::shared_ptr<plat::UITableViewCell> cellForRowAtIndexPath(plat::UITableView&, const plat::IndexPath& p) override {
      auto cell = std::make_shared<plat::UITableViewCell>();
      if (p.section == 1) cell->setAccessoryView(toggle);
      return cell;
    }
    double heightForFooterInSection(plat::UITableView&, int64_t s) override { return s == 0 ? 140 : -1; }
    std::shared_ptr<plat::UIView> viewForFooterInSection(plat::UITableView&, int64_t s) override {
      return s == 0 ? footer : nullptr;
    }
    void didSelectRowAtIndexPath(plat::UITableView&, const plat::IndexPath&) override { ++selected; }
  } source;
  auto table = std::make_shared<plat::UITableView>(plat::CGRect{0, 0, 320, 480});
  table->setDataSource(&source);
  table->setDelegate(&source);
  window->addSubview(table);
  window->layoutIfNeeded();

  // With no headers, the first row fills 0 to 44 and the footer 44 to 184, where the next
  // section's row starts.
  EXPECT_EQ(table->rectForFooterInSection(0), (plat::CGRect{0, 44, 320, 140}));
  EXPECT_EQ(source.footer->frame(), table->rectForFooterInSection(0));
  EXPECT_EQ(source.footer->superview(), table.get());
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).minY(), 184);
  EXPECT_TRUE(table->rectForFooterInSection(1).isEmpty());

  EXPECT_EQ(source.toggle->frame().size, plat::UISwitch::kSize);
  // Converted to the window's coordinates because tap takes those, while the switch's frame is
  // relative to its superview.
  const plat::CGRect at = source.toggle->convertRectToView(source.toggle->bounds(), window.get());
  EXPECT_EQ(at.maxX(), 305);  // a margin from the cell's edge
  std::vector<bool> states;
  source.toggle->addTarget(this, [&](plat::UIControl& c) { states.push_back(static_cast<plat::UISwitch&>(c).isOn()); },
                           plat::kControlEventValueChanged);
  tap({at.midX(), at.midY()});
  tap({at.midX(), at.midY()});
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_EQ(source.selected, 0);  // the switch took the touches, not the row
  // A change from code sends no event, so states keeps just the two entries from the taps.
  source.toggle->setOn(true);
  EXPECT_EQ(states.size(), 2u);
}

TEST_F(ControlsTest, ATextViewWrapsItsTextInsideItsInset) {
  plat::UITextView text({0, 0, 200, 40});
  text.setText("Low damping follows the note at once and shows every wobble.");
  text.setFont(plat::Font::systemFont(14));
  // A height of 0 sets no limit here; the answer is the height the wrapped text needs at width
  // 200.
  const plat::CGSize fits = text.sizeThatFits({200, 0});
  EXPECT_EQ(fits.width, 200);
  // One word measured in the same font gives the height of a line, so the bound below follows
  // whatever font the machine supplies: two lines plus the inset above and below, less one point
  // of slack.
  const plat::CGSize line = plat::measureText("Low", {plat::Font::systemFont(14)});
  EXPECT_GT(fits.height, 2 * line.height + 2 * plat::UITextView::kInset - 1);  // more than one line
}

}  // namespace
