// Text fields and the on-screen keyboard: focus, the delegate's say over
// each change with ranges in UTF-16 units, and the keyboard's notices and
// frames for each kind of device and orientation.

#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "support/UITestSupport.h"
#include "ui/Keyboard.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using TextFieldTest = uitest::UITest;

// Records what a field asks and answers as told.
struct FieldEventsRecorder : UITextFieldDelegate {
  std::vector<std::string> calls;
  bool allow = true;
  void textFieldDidBeginEditing(UITextField& f) override { calls.push_back("begin " + std::to_string(f.tag())); }
  bool shouldChangeCharactersInRange(UITextField&, TextRange r, const std::string& s) override {
    calls.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
    return allow;
  }
  bool textFieldShouldReturn(UITextField& f) override {
    calls.push_back("return " + std::to_string(f.tag()));
    return false;
  }
  void textFieldDidEndEditing(UITextField& f) override { calls.push_back("end " + std::to_string(f.tag())); }
};

// Keyboard notices as "name height-of-frame" (the end frame's size).
struct Notices {
  std::vector<std::string> seen;
  std::vector<Value> infos;
  std::vector<NotificationCenter::Token> tokens;
  Notices() {
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
      tokens.push_back(NotificationCenter::defaultCenter().addObserverForName(name, nullptr, [this](const Notification& n) {
        seen.push_back(n.name);
        infos.push_back(n.userInfo);
      }));
    }
  }
  ~Notices() {
    for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
  }
};

std::shared_ptr<UITextField> field(UIView& parent, int64_t tag, double y) {
  auto f = std::make_shared<UITextField>(CGRect{20, y, 200, 30});
  f->setTag(tag);
  parent.addSubview(f);
  return f;
}

// A line far wider than the field shows its start from the field's left
// (two points further left when right-aligned), however little of it the
// field lays out to draw it: a long paste of numbers, words, a run of
// right-to-left letters across the start, one such letter far along, which
// turns the whole line, a log of short lines (only the first shows), Latin
// mixed with Arabic, Hebrew and Chinese, and an Arabic line with Latin words
// (its end shows at the left); in each alignment. The field lays out only a
// few kilobytes of each. (A line that never comes back to its own
// direction within thousands of characters is cut anyway: see below.)
TEST_F(TextFieldTest, ALongTextShowsWhatTheWholeLineShows) {
  std::string digits, words, across;
  while (digits.size() < 200000) digits += "1234567890-";
  while (words.size() < 5000) words += "tuning fork ";
  across = "tuning ";
  for (int i = 0; across.size() < 3000; ++i) {  // Hebrew letters, no two stretches alike
    const int letter = 0x05D0 + (i * 7) % 27;
    across += char(0xC0 | (letter >> 6));
    across += char(0x80 | (letter & 0x3F));
    if (i % 11 == 3 || i % 13 == 5) across += ' ';
  }
  across += words;
  std::string log, mixed, arabic;
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log, some text\n";
  while (mixed.size() < 200000) mixed += "Tune A4 \u0645\u0631\u062d\u0628\u0627 440 Hz \u05e9\u05dc\u05d5\u05dd \u4e2d\u6587\u5b57 ok; ";
  while (arabic.size() < 200000) arabic += "\u0645\u0631\u062d\u0628\u0627 A4 \u0628\u0627\u0644\u0639\u0631\u0628\u064a\u0629 tuning fork 440 ";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"numbers and hyphens", digits},
                        {"words", words},
                        {"right-to-left letters across the start", across},
                        {"a log of short lines", log},
                        {"Latin mixed with right-to-left and Chinese letters", mixed},
                        {"an Arabic line with Latin words", arabic}};
  for (const Case& c : cases) {
    for (TextAlignment alignment : {TextAlignment::Left, TextAlignment::Center, TextAlignment::Right}) {
      SCOPED_TRACE(std::string(c.name) + ", alignment " + std::to_string(int(alignment)));
      auto f = std::make_shared<UITextField>(CGRect{0, 0, 200, 30});
      f->setText(c.text);
      f->setTextAlignment(alignment);
      const Image shown = renderView(*f, 2.0);
      Image whole(400, 60, 2.0);
      {
        GraphicsContext ctx(whole);
        TextStyle style;
        style.font = f->font();
        style.numberOfLines = 1;
        style.lineBreak = LineBreakMode::Clip;
        const double h = std::min(measureText(c.text, style).height, 30.0);
        const double x = alignment == TextAlignment::Right ? -2 : 0;
        ctx.drawText(c.text, {x, (30 - h) / 2, 200 - x, h}, style, f->textColor());
      }
      ASSERT_EQ(shown.pixelWidth(), whole.pixelWidth());
      int differing = 0, inked = 0;
      for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 400; ++x) {
          differing += !(shown.pixel(x, y) == whole.pixel(x, y));
          inked += whole.pixel(x, y).a > 0.5;
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(inked, 500);
      EXPECT_LT(f->bytesLaidOut(), 4096u);
    }
  }
}

// Texts where no cut a line allows comes for a long way: a letter followed
// by 200,000 marks (alone, and after a Hebrew word, which turns the line),
// or by 200,000 joiners, marks with no letter, a letter followed by 100,000
// Hebrew letters, and 200,000 digits before a Hebrew letter (the line never
// comes back to its own direction). The field lays out a bounded part of
// each (cut inside the cluster or the stretch), shows ink, and so does it
// after a key typed at the end (a layout of the whole of any of them takes
// seconds to minutes).
TEST_F(TextFieldTest, AnyTextLaysOutABoundedPart) {
  auto repeat = [](const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string marks = repeat("\u0301", 200000), hebrew = "\u05e9\u05dc\u05d5\u05dd";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a letter and its marks", "a" + marks},
      {"a Hebrew word, a space, a letter and its marks", hebrew + " a" + marks},
      {"a letter and joiners", "a" + repeat("\u200d", 200000)},
      {"marks without a letter", marks},
      {"a letter and a long run of Hebrew letters", "a" + repeat("\u05d0", 100000)},
      {"digits before a Hebrew letter", repeat("1234567890", 20000) + "\u05e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = field(*window, 1, 100);
    f->setText(c.text);
    for (const char* key : {"", "x"}) {
      SCOPED_TRACE(std::string("after '") + key + "'");
      if (*key != '\0') f->setText(f->text() + key);
      const Image shown = renderView(*f, 2.0);
      int inked = 0;
      for (int y = 0; y < shown.pixelHeight(); ++y) {
        for (int x = 0; x < shown.pixelWidth(); ++x) inked += shown.pixel(x, y).a > 0.5;
      }
      EXPECT_LT(f->bytesLaidOut(), 8192u);
      EXPECT_GT(inked, 20) << "nothing shows";
    }
    f->removeFromSuperview();
  }
}

TEST_F(TextFieldTest, TheDelegateSeesEachChangeInUtf16UnitsAndMayRefuseIt) {
  FieldEventsRecorder rec;
  auto f = field(*window, 1, 100);
  f->setDelegate(&rec);
  f->setText("C♯");
  ASSERT_TRUE(f->becomeFirstResponder());
  EXPECT_TRUE(Keyboard::type("𝄞"));  // outside the basic plane: two units
  EXPECT_EQ(f->textLength16(), 4);
  EXPECT_TRUE(Keyboard::type("ab"));  // a paste arrives as one change
  f->deleteBackward();
  f->deleteBackward();
  f->deleteBackward();  // the clef, both units at once
  EXPECT_EQ(f->text(), "C♯");
  rec.allow = false;
  Keyboard::type("x");
  f->deleteBackward();
  EXPECT_EQ(f->text(), "C♯");
  Keyboard::pressReturn();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 1", "change 2,0 '𝄞'", "change 4,0 'ab'", "change 5,1 ''",
                                                  "change 4,1 ''", "change 2,2 ''", "change 2,0 'x'", "change 1,1 ''",
                                                  "return 1"}));
  f->resignFirstResponder();
  EXPECT_FALSE(Keyboard::type("y"));  // nobody has the focus
}

TEST_F(TextFieldTest, FocusMovesBetweenFieldsAndATapTakesIt) {
  FieldEventsRecorder rec;
  auto a = field(*window, 1, 100), b = field(*window, 2, 200);
  a->setDelegate(&rec);
  b->setDelegate(&rec);
  auto loose = std::make_shared<UITextField>(CGRect{0, 0, 100, 30});
  loose->setTag(3);
  loose->setDelegate(&rec);

  a->becomeFirstResponder();
  tap({50, 215});  // on b
  EXPECT_TRUE(b->isFirstResponder());
  EXPECT_FALSE(a->isFirstResponder());
  a->setEnabled(false);
  EXPECT_FALSE(a->becomeFirstResponder());  // disabled
  // A field in no window takes the focus once it is in one.
  EXPECT_TRUE(loose->becomeFirstResponder());
  EXPECT_TRUE(b->isFirstResponder());
  window->addSubview(loose);
  EXPECT_TRUE(loose->isFirstResponder());
  loose->removeFromSuperview();  // leaving the screen ends its editing
  EXPECT_EQ(UITextField::focused(), nullptr);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
}

TEST_F(TextFieldTest, TheKeyboardSlidesInOnceAndOutWhenNoFieldKeepsTheFocus) {
  Notices notices;
  auto a = field(*window, 1, 100), b = field(*window, 2, 200);
  a->becomeFirstResponder();
  EXPECT_EQ(notices.seen, (std::vector<std::string>{kKeyboardWillShowNotification}));
  ASSERT_NE(Keyboard::view(), nullptr);
  EXPECT_EQ(Keyboard::view()->superview(), window.get());
  run(Keyboard::kSlideDuration);
  EXPECT_EQ(notices.seen.back(), kKeyboardDidShowNotification);
  EXPECT_EQ(Keyboard::view()->frame(), (CGRect{0, 480 - 216, 320, 216}));
  const CGRect begin = Keyboard::frameFromUserInfo(notices.infos.back(), kKeyboardFrameBeginUserInfoKey);
  const CGRect end = Keyboard::frameFromUserInfo(notices.infos.back(), kKeyboardFrameEndUserInfoKey);
  EXPECT_EQ(begin, (CGRect{0, 480, 320, 216}));
  EXPECT_EQ(end, (CGRect{0, 264, 320, 216}));

  // Handing the focus on in one turn keeps the keyboard up, silently.
  a->resignFirstResponder();
  b->becomeFirstResponder();
  run(1);
  EXPECT_EQ(notices.seen.size(), 2u);
  EXPECT_TRUE(Keyboard::isVisible());

  b->resignFirstResponder();
  run(Keyboard::kSlideDuration + 0.01);
  EXPECT_EQ(notices.seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                                     kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
  EXPECT_FALSE(Keyboard::isVisible());
  EXPECT_EQ(Keyboard::view(), nullptr);
}

TEST_F(TextFieldTest, TheKeyboardsHeightFollowsTheDeviceAndTheOrientation) {
  struct Case {
    UserInterfaceIdiom idiom;
    bool landscape;
    double height;
  };
  for (const Case& c : {Case{UserInterfaceIdiom::Phone, false, 216}, Case{UserInterfaceIdiom::Phone, true, 162},
                        Case{UserInterfaceIdiom::Pad, false, 264}, Case{UserInterfaceIdiom::Pad, true, 352}}) {
    EXPECT_EQ(Keyboard::height(c.idiom, c.landscape), c.height);
  }
  // A turned interface: the frame lies along the screen's long side.
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  window->setDeviceOrientation(InterfaceOrientation::LandscapeRight);
  Notices notices;
  auto f = field(*root->view(), 1, 10);
  f->becomeFirstResponder();
  run(Keyboard::kSlideDuration);
  const CGRect end = Keyboard::frameFromUserInfo(notices.infos.back(), kKeyboardFrameEndUserInfoKey);
  EXPECT_EQ(end, (CGRect{320 - 162, 0, 162, 480}));
  EXPECT_EQ(Keyboard::view()->frame(), (CGRect{0, 320 - 162, 480, 162}));
  f->resignFirstResponder();
}

TEST_F(TextFieldTest, TappingDrawnKeysTypesIntoTheField) {
  FieldEventsRecorder rec;
  auto f = field(*window, 1, 100);
  f->setDelegate(&rec);
  f->setKeyboardType(KeyboardType::NumbersAndPunctuation);
  f->becomeFirstResponder();
  run(Keyboard::kSlideDuration);
  UIView* keys = Keyboard::view();
  ASSERT_NE(keys, nullptr);
  // The top row of the numbers layout: ten keys across; then delete.
  const double row = 216 / 4.0, key = (320 - 6) / 10.0;
  tap({keys->frame().minX() + key * 0.5 + 3, keys->frame().minY() + row / 2});  // "1"
  tap({keys->frame().minX() + key * 4.5 + 3, keys->frame().minY() + row / 2});  // "5"
  EXPECT_EQ(f->text(), "15");
  tap({keys->frame().maxX() - 10, keys->frame().minY() + row * 2.5});  // delete
  EXPECT_EQ(f->text(), "1");
  tap({keys->frame().maxX() - 20, keys->frame().minY() + row * 3.5});  // return
  EXPECT_EQ(rec.calls.back(), "return 1");
  f->resignFirstResponder();
}

// A decimal pad: three columns of keys in four rows, 1 2 3 / 4 5 6 / 7 8 9 /
// . 0 delete, and no return key.
TEST_F(TextFieldTest, ADecimalPadHasTheDigitsThePointAndDeleteOnly) {
  FieldEventsRecorder rec;
  auto f = field(*window, 1, 100);
  f->setDelegate(&rec);
  f->setKeyboardType(KeyboardType::DecimalPad);
  f->becomeFirstResponder();
  run(Keyboard::kSlideDuration);
  UIView* keys = Keyboard::view();
  ASSERT_NE(keys, nullptr);
  const double column = 320 / 3.0, row = 216 / 4.0;
  auto key = [&](int r, int c) {
    tap({keys->frame().minX() + column * (c + 0.5), keys->frame().minY() + row * (r + 0.5)});
  };
  key(1, 0);  // 4
  key(1, 0);  // 4
  key(0, 1);  // 2
  key(3, 0);  // .
  key(2, 2);  // 9
  key(3, 1);  // 0
  EXPECT_EQ(f->text(), "442.90");
  key(3, 2);  // delete
  EXPECT_EQ(f->text(), "442.9");
  for (const std::string& call : rec.calls) EXPECT_EQ(call.rfind("return", 0), std::string::npos) << call;
  f->resignFirstResponder();
}

}  // namespace
}  // namespace plat
