// A text view holding 100,000 characters: the feedback form's description
// after a long paste, in a 320 x 480 window drawn at 2 pixels a point the
// way the desktop window draws it.
//   Edit   one character typed at the end of the description: the form
//          grows the description and follows the caret as it does on every
//          change, and the window draws its frame;
//   Frame  the whole window drawn again with nothing changed (an expose).
// A click after the paste is answered within a frame or two of these.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchHome.h"
#include "services/DUDIzi.h"
#include "services/social/KOVFeedbackViewController.h"
#include "ui/Keyboard.h"
#include "ui/UIScreen.h"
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
    std::string paste;
    while (paste.size() < 100000) paste += "1234567890-";
    paste.resize(100000);
    plat::Keyboard::type(paste);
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
  for (auto _ : state) {
    plat::Keyboard::type("x");
    benchmark::DoNotOptimize(f.compositor.frame());
  }
}
BENCHMARK(BM_Edit)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Frame(benchmark::State& state) {
  PastedForm& f = pasted();
  for (auto _ : state) {
    f.compositor.damageAll();
    benchmark::DoNotOptimize(f.compositor.frame());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
