#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/UITestSupport.h"
#include "ui/Keyboard.h"
#include "ui/UIPickerView.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIToolbar.h"
#include "ui/ViewRenderer.h"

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

// A long paste (100,000 characters, one paragraph) makes a text view many
// times taller than any picture: it is laid out once per change and never
// for a frame that shows the same text, keys typed or deleted at its end
// lay out a window or two of it, and its part in sight is drawn whatever
// its height.
TEST_F(EditableTextAndPickerTest, ALongPasteIsLaidOutOncePerChangeAndDrawsWhereverItIsScrolled) {
  auto view = std::make_shared<UITextView>(CGRect{0, 0, 320, 100});
  view->setEditable(true);
  view->setFont(Font::systemFont(14));
  window->addSubview(view);
  ASSERT_TRUE(view->becomeFirstResponder());
  std::string paste;
  while (paste.size() < 100000) paste += "1234567890-";
  paste.resize(100000);
  Keyboard::type(paste);
  // Grown to its text, as the feedback form grows its description.
  auto grow = [&] {
    const double h = view->sizeThatFits({320, 0}).height;
    view->setFrame({0, 480 - h, 320, h});
  };
  grow();
  ASSERT_GT(view->bounds().height() * 2, 32767) << "taller than an image may be";
  const uint64_t laidOut = view->layoutsMade();
  EXPECT_EQ(laidOut, 1u);
  // Its end in sight, then its start: each shows lines of text.
  auto inked = [&](const Image& frame) {
    int dark = 0;
    for (int y = 0; y < frame.pixelHeight(); y += 2) {
      for (int x = 0; x < frame.pixelWidth(); x += 2) dark += frame.pixel(x, y).r < 0.5;
    }
    return dark;
  };
  EXPECT_GT(inked(renderView(*window, 2.0)), 2000) << "the end of the text";
  view->setFrame({0, 0, 320, view->bounds().height()});
  EXPECT_GT(inked(renderView(*window, 2.0)), 2000) << "the start of the text";
  EXPECT_EQ(view->layoutsMade(), laidOut) << "frames of the same text lay out nothing";
  // Keys gathered before a frame: one layout brought up to date, and only
  // at the end of the text, as keys and deletions change it.
  for (const auto& edit : std::vector<std::function<void()>>{
           [] { Keyboard::type("x"); },
           [] {
             for (int i = 0; i < 5; ++i) Keyboard::type("y");
           },
           [] { Keyboard::deleteBackward(); },
           [] { Keyboard::pressReturn(); }}) {
    const uint64_t layouts = view->layoutsMade(), windows = view->windowsLaidOut();
    edit();
    EXPECT_EQ(view->layoutsMade(), layouts) << "nothing is laid out as keys come";
    grow();
    renderView(*window, 2.0);
    EXPECT_EQ(view->layoutsMade(), layouts + 1) << "one layout for the changes";
    EXPECT_LE(view->windowsLaidOut() - windows, 2u) << "the whole text laid out again for an edit at its end";
  }
  EXPECT_EQ(view->text(), paste + "xyyyy\n");
}

struct PickerRows : UIPickerViewDataSource, UIPickerViewDelegate {
  std::vector<std::string> rows;
  std::vector<int> chosen;
  int numberOfComponentsInPickerView(UIPickerView&) override { return 1; }
  int numberOfRowsInComponent(UIPickerView&, int) override { return int(rows.size()); }
  std::string titleForRow(UIPickerView&, int row, int) override { return rows[size_t(row)]; }
  void didSelectRow(UIPickerView&, int row, int) override { chosen.push_back(row); }
};

TEST_F(EditableTextAndPickerTest, APickerSelectsATappedRowAndKeepsItsSelectionInRange) {
  PickerRows rows;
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
