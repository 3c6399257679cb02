// The feedback form's description after a long paste of 10,000, 100,000 or
// 200,000 characters (the argument), in a 320 x 480 window drawn at 2 pixels
// a point the way the desktop window draws it.
//   Edit   one key typed at the end of the description and the frame after
//          it: the form grows the description and follows the caret, as it
//          does once a frame after a change, and the window draws;
//   Frame  the whole window drawn again with nothing changed (an expose);
//   Field  one key typed at the end of the e-mail field after a paste of
//          200,000 characters into it, and the frame after it: numbers and
//          hyphens (kind 0), a log of short lines (1), Latin mixed with
//          Arabic, Hebrew and Chinese (2), one letter and 200,000 combining
//          marks (3), a Hebrew word, a space and that letter with its marks
//          (4). A frame is due every 16 ms.
//   Label  a one-line label given a text of 200,000 characters, measured
//          (its natural size) and drawn: a log's short lines (kind 0), one
//          letter and its combining marks (1), one line of words (2).
// A click after the paste is answered within a frame or two of these.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchHome.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "services/DUDIzi.h"
#include "services/social/KOVFeedbackViewController.h"
#include "ui/Keyboard.h"
#include "ui/UIScreen.h"
#include "ui/UILabel.h"
#include "ui/UIScrollView.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"
#include "window/FrameCompositor.h"

namespace {

struct PastedForm {
  PastedForm() {
    benchui::useOwnHome("textview");
    plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
    DUDIzi::sharedDUDIzi().setAPPName("Zelvo");
    DUDIzi::sharedDUDIzi().setVersion("2.1");
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->presentViewController(form, false);
    form->lblDescription()->becomeFirstResponder();
  }

  static std::string paste(size_t length) {
    std::string text;
    while (text.size() < length) text += "1234567890-";
    text.resize(length);
    return text;
  }

  // The description holding `length` characters, as a paste leaves it.
  void holding(size_t length) {
    plat::UITextView& description = *form->lblDescription();
    description.setText(paste(length));
    description.becomeFirstResponder();
    form->changeControlsHeight();
    compositor.damageAll();
    compositor.frame();
  }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root = std::make_shared<plat::UIViewController>();
  std::shared_ptr<KOVFeedbackViewController> form = KOVFeedbackViewController::viewController();
  plat::FrameCompositor compositor{*window, 2.0};
};

PastedForm& pasted() {
  static PastedForm* const form = new PastedForm;
  return *form;
}

void BM_Edit(benchmark::State& state) {
  PastedForm& f = pasted();
  f.holding(size_t(state.range(0)));
  const plat::UITextView& description = *f.form->lblDescription();
  const uint64_t layouts = description.layoutsMade(), windows = description.windowsLaidOut();
  for (auto _ : state) {
    plat::Keyboard::type("x");
    benchmark::DoNotOptimize(f.compositor.frame());
  }
  // Per key: the layouts brought up to date and the windows they laid out.
  state.counters["layouts"] = benchmark::Counter(double(description.layoutsMade() - layouts),
                                                 benchmark::Counter::kAvgIterations);
  state.counters["windows"] = benchmark::Counter(double(description.windowsLaidOut() - windows),
                                                 benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Edit)->Unit(benchmark::kMillisecond)->Iterations(20)->Arg(10000)->Arg(100000)->Arg(200000);

void BM_Frame(benchmark::State& state) {
  PastedForm& f = pasted();
  f.holding(size_t(state.range(0)));
  for (auto _ : state) {
    f.compositor.damageAll();
    benchmark::DoNotOptimize(f.compositor.frame());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->Iterations(20)->Arg(100000);

// A paste of `length` characters of the kind BM_Field names.
std::string fieldPaste(size_t length, int64_t kind) {
  std::string text;
  if (kind == 0) return PastedForm::paste(length);
  if (kind >= 3) {
    text = kind == 4 ? "\u05e9\u05dc\u05d5\u05dd a" : "a";
    for (size_t i = 1; i < length; ++i) text += "\u0301";
    return text;
  }
  for (int i = 0; text.size() < length; ++i) {
    text += kind == 1 ? "line " + std::to_string(100000 + i) + " of a pasted log, some text\n"
                      : "Tune A4 \u0645\u0631\u062d\u0628\u0627 440 Hz \u05e9\u05dc\u05d5\u05dd \u4e2d\u6587\u5b57 ok; ";
  }
  // Whole characters only.
  size_t cut = length;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

void BM_Field(benchmark::State& state) {
  PastedForm& f = pasted();
  f.holding(0);
  f.form->svContents()->setContentOffset({0, 0}, false);  // the field in sight
  plat::UITextField& email = *f.form->lblEmal();
  email.setText(fieldPaste(size_t(state.range(0)), state.range(1)));
  email.becomeFirstResponder();
  f.compositor.frame();
  for (auto _ : state) {
    plat::Keyboard::type("x");
    benchmark::DoNotOptimize(f.compositor.frame());
  }
}
BENCHMARK(BM_Field)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Args({200000, 2})
    ->Args({200000, 3})
    ->Args({200000, 4});

void BM_Label(benchmark::State& state) {
  const size_t length = size_t(state.range(0));
  std::string text;
  if (state.range(1) == 1) {
    text = "a";
    while (text.size() < 2 * length) text += "\u0301";
  } else {
    for (int i = 0; text.size() < length; ++i) {
      text += state.range(1) == 0 ? "line " + std::to_string(100000 + i) + " of a pasted log, some text\n"
                                  : "tuning fork 440 Hz ";
    }
  }
  plat::UILabel label({0, 0, 280, 30});
  label.setAdjustsFontSizeToFitWidth(true);
  label.setMinimumScaleFactor(0.5);
  // Two texts that differ at their ends, given in turn: each is new to the
  // label.
  const std::string texts[] = {text + "x", text + "y"};
  plat::Image image(560, 60, 2.0);
  int turn = 0;
  for (auto _ : state) {
    label.setText(texts[turn++ % 2]);
    benchmark::DoNotOptimize(label.sizeThatFits({}));
    plat::GraphicsContext ctx(image);
    label.drawRect(ctx, label.bounds());
  }
}
BENCHMARK(BM_Label)->Unit(benchmark::kMillisecond)->Iterations(20)->Args({200000, 0})->Args({200000, 1})->Args({200000, 2});

}  // namespace
