// The feedback form's description after a long paste of 10,000, 100,000 or
// 200,000 characters (the argument), in a 320 x 480 window drawn at 2 pixels
// a point the way the desktop window draws it.
//   Edit   one key typed at the end of the description and the frame after
//          it: the form grows the description and follows the caret, as it
//          does once a frame after a change, and the window draws;
//   Frame  the whole window drawn again with nothing changed (an expose);
//   Field  one key typed at the end of the e-mail field after a paste of
//          200,000 characters into it, and the frame after it.
// A click after the paste is answered within a frame or two of these.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchHome.h"
#include "services/DUDIzi.h"
#include "services/social/KOVFeedbackViewController.h"
#include "ui/Keyboard.h"
#include "ui/UIScreen.h"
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

void BM_Field(benchmark::State& state) {
  PastedForm& f = pasted();
  f.holding(0);
  f.form->svContents()->setContentOffset({0, 0}, false);  // the field in sight
  plat::UITextField& email = *f.form->lblEmal();
  email.setText(PastedForm::paste(size_t(state.range(0))));
  email.becomeFirstResponder();
  f.compositor.frame();
  for (auto _ : state) {
    plat::Keyboard::type("x");
    benchmark::DoNotOptimize(f.compositor.frame());
  }
}
BENCHMARK(BM_Field)->Unit(benchmark::kMillisecond)->Iterations(20)->Arg(200000);

}  // namespace
