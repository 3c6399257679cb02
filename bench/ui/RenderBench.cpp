// Drawing a 320 x 480 tree of about 50 views at scale 2: the first frame of
// a new tree, every view's content drawn again, and a frame after one
// label's text changed (only that label's content is drawn again; the rest
// is composed from the views' backings and kept shadows).

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "graphics/Image.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"
#include "ui/ViewRenderer.h"

namespace {

using namespace plat;

// Keeps the root, which holds the whole tree, and a second handle on the one label whose text gets
// changed later. The count leaves out the root.
struct Tree {
  std::shared_ptr<UIView> root;
  std::shared_ptr<UILabel> reading;
  int views = 0;
};

// Adds 50 views under the root: the header and its label, 6 tiles with a label and a button each
// (18), and 15 rows with a label each (30).
Tree makeTree() {
  Tree t;
  t.root = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  t.root->setBackgroundColor(Color::white(0.1));
  // Hands the view back as a plain UIView, so labels and buttons are set up through their own
  // typed pointers.
  auto add = [&](UIView& parent, std::shared_ptr<UIView> v) {
    parent.addSubview(v);
    ++t.views;
    return v;
  };
  auto header = add(*t.root, std::make_shared<UIView>(CGRect{0, 0, 320, 160}));
  header->setBackgroundColor(Color::white(0.95));
  header->layer().setShadowOpacity(0.4);
  t.reading = std::make_shared<UILabel>(CGRect{0, 40, 320, 60});
  t.reading->setFont(Font::boldSystemFont(48));
  t.reading->setTextAlignment(TextAlignment::Center);
  t.reading->setText("A4");
  add(*header, t.reading);
  for (int i = 0; i < 6; ++i) {
    // Three columns by two rows: i = 4 lands at x = 10 + 102 = 112, y = 170 + 70 = 240.
    auto tile = add(*t.root, std::make_shared<UIView>(CGRect{10.0 + (i % 3) * 102, 170.0 + (i / 3) * 70, 96, 64}));
    tile->setBackgroundColor(Color::rgb255(16, 133, 215));
    tile->layer().setCornerRadius(8);
    tile->layer().setBorderWidth(1);
    auto label = std::make_shared<UILabel>(CGRect{0, 4, 96, 24});
    label->setText("Tile " + std::to_string(i + 1));
    label->setTextAlignment(TextAlignment::Center);
    add(*tile, label);
    auto button = std::make_shared<UIButton>(CGRect{18, 32, 60, 26});
    button->setTitle("Pick");
    add(*tile, button);
  }
  for (int i = 0; i < 15; ++i) {
    // The last row starts at 310 + 14 * 11.3 = 468.2 and ends at 479.2, just inside the 480-point
    // root.
    auto row = add(*t.root, std::make_shared<UIView>(CGRect{0, 310.0 + i * 11.3, 320, 11}));
    row->setBackgroundColor(Color::white(i % 2 ? 0.2 : 0.25));
    auto label = std::make_shared<UILabel>(CGRect{8, 0, 200, 11});
    label->setFont(Font::systemFont(9));
    label->setTextColor(Color::white(1));
    label->setText("Preset " + std::to_string(i + 1));
    add(*row, label);
  }
  return t;
}

void markAll(UIView& v) {
  v.setNeedsDisplay();
  for (auto& s : v.subviews()) markAll(*s);
}

void BM_RenderWholeTree(benchmark::State& state) {
  Tree t = makeTree();
  // 320 x 480 points at scale 2.
  Image frame(640, 960, 2.0);
  for (auto _ : state) {
    markAll(*t.root);
    renderViewInto(*t.root, frame);
    benchmark::DoNotOptimize(frame.surface());
  }
  // Plus one for the root, which add() never counts: 51.
  state.counters["views"] = t.views + 1;
}
BENCHMARK(BM_RenderWholeTree)->Unit(benchmark::kMillisecond);

// A tree never drawn before: every content and shadow is made.
void BM_FirstFrameOfANewTree(benchmark::State& state) {
  Image frame(640, 960, 2.0);
  for (auto _ : state) {
    // Each iteration needs a fresh tree, since a drawn one keeps its backings; building it is left
    // out of the time.
    state.PauseTiming();
    Tree t = makeTree();
    state.ResumeTiming();
    renderViewInto(*t.root, frame);
    benchmark::DoNotOptimize(frame.surface());
    state.PauseTiming();
    // Left to the end of the scope, the views would be freed after ResumeTiming and counted.
    t = Tree();  // freeing is not drawing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrameOfANewTree)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterOneLabelChange(benchmark::State& state) {
  Tree t = makeTree();
  Image frame(640, 960, 2.0);
  // Draws everything once before timing, so the loop meets only views that already have their
  // content.
  renderViewInto(*t.root, frame);
  int n = 0;
  for (auto _ : state) {
    // Starts with "G#3" because makeTree leaves "A4" in the label; every pass, the first included,
    // thus brings a different text.
    t.reading->setText(n++ % 2 ? "A4" : "G#3");
    renderViewInto(*t.root, frame);
    benchmark::DoNotOptimize(frame.surface());
  }
}
BENCHMARK(BM_RedrawAfterOneLabelChange)->Unit(benchmark::kMillisecond);

}  // namespace
