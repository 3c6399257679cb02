#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "support/UITestSupport.h"
#include "ui/Keyboard.h"
#include "ui/UIPickerView.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIToolbar.h"

namespace plat {
namespace {

using EditableTextAndPickerTest = uitest::UITest;

TEST_F(EditableTextAndPickerTest, AnEditableTextViewTakesKeysAndTellsOfEachChange) {
  auto view = std::make_shared<UITextView>(CGRect{0, 0, 200, 100});
  window->addSubview(view);
  std::vector<std::string> heard;
  NotificationCenter::defaultCenter().addObserver(
      this, [&](const Notification& n) { heard.push_back(static_cast<const UITextView*>(n.object)->text()); },
      UITextViewTextDidChangeNotification);
  tap({100, 50});
  EXPECT_FALSE(view->isFirstResponder()) << "not editable unless made so";
  view->setEditable(true);
  view->setText("Hi");
  tap({100, 50});
  ASSERT_TRUE(view->isFirstResponder());
  Keyboard::type(" there");
  Keyboard::pressReturn();
  Keyboard::type("x");
  Keyboard::deleteBackward();
  EXPECT_EQ(view->text(), "Hi there\n");
  EXPECT_EQ(heard, (std::vector<std::string>{"Hi there", "Hi there\n", "Hi there\nx", "Hi there\n"}));
  // A field taking the focus ends the view's editing.
  auto field = std::make_shared<UITextField>(CGRect{0, 120, 200, 30});
  window->addSubview(field);
  field->becomeFirstResponder();
  EXPECT_FALSE(view->isFirstResponder());
  Keyboard::type("!");
  EXPECT_EQ(view->text(), "Hi there\n");
  NotificationCenter::defaultCenter().removeObserver(this);
}

struct Rows : UIPickerViewDataSource, UIPickerViewDelegate {
  std::vector<std::string> rows;
  std::vector<int> chosen;
  int numberOfComponentsInPickerView(UIPickerView&) override { return 1; }
  int numberOfRowsInComponent(UIPickerView&, int) override { return int(rows.size()); }
  std::string titleForRow(UIPickerView&, int row, int) override { return rows[size_t(row)]; }
  void didSelectRow(UIPickerView&, int row, int) override { chosen.push_back(row); }
};

TEST_F(EditableTextAndPickerTest, APickerSelectsATappedRowAndKeepsItsSelectionInRange) {
  Rows rows;
  rows.rows = {"one", "two", "three"};
  auto picker = std::make_shared<UIPickerView>(CGRect{0, 0, 320, 216});
  picker->setDataSource(&rows);
  picker->setDelegate(&rows);
  window->addSubview(picker);
  picker->reloadAllComponents();
  EXPECT_EQ(picker->selectedRowInComponent(0), 0);
  // The row below the middle band.
  tap({160, 108 + UIPickerView::kRowHeight});
  EXPECT_EQ(picker->selectedRowInComponent(0), 1);
  EXPECT_EQ(rows.chosen, std::vector<int>{1});
  picker->selectRow(9, 0);  // past the end: the last row
  EXPECT_EQ(picker->selectedRowInComponent(0), 2);
  rows.rows = {"only"};
  picker->reloadAllComponents();
  EXPECT_EQ(picker->selectedRowInComponent(0), 0);
  rows.rows.clear();
  picker->reloadAllComponents();
  EXPECT_EQ(picker->selectedRowInComponent(0), -1);

  // A toolbar's buttons call their items' actions.
  int pressed = 0;
  auto bar = std::make_shared<UIToolbar>(CGRect{0, 436, 320, UIToolbar::kHeight});
  bar->setItems({std::make_shared<UIBarButtonItem>("A", [&] { pressed = 1; }),
                 std::make_shared<UIBarButtonItem>("B", [&] { pressed = 2; })});
  window->addSubview(bar);
  bar->layoutIfNeeded();
  const CGRect b = bar->buttonAt(1)->frame();
  tap({b.midX(), 436 + b.midY()});
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(bar->buttonAt(2), nullptr);
}

}  // namespace
}  // namespace plat
