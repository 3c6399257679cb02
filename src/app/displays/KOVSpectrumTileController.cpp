/*
 * Holds the shared working of the spectrum tiles: building the views, placing them for the device,
 * and keeping grid, drawer, buttons and stored settings in step. A subclass calls buildTile from
 * loadView, which must come before viewDidLoad because that uses the view pointers set there.
 * Button taps reach setMode, setRange and lockUnlock. The first two pass the new value to grid and
 * drawer through setAndRedraw, then store and log it; the lock just flips a flag, which a subclass
 * reads through locked().
 */
#include "app/displays/KOVSpectrumTileController.h"

#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVDrawerView.h"
#include "app/displays/KOVSpectrumBGView.h"
#include "foundation/UserDefaults.h"
#include "services/KOVAnalyze.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"

namespace {

constexpr plat::Color kPanel = plat::Color::rgb255(18, 18, 20);
constexpr plat::Color kChosen = KOVPalette::kBlue.withAlpha(0.6);

// A tile button that shows when it is selected.
class TileButton final : public plat::UIButton {
 public:
  using plat::UIButton::UIButton;

 protected:
  // Tying the colour to the state change means that code elsewhere need only call setSelected.
  void stateChanged() override {
    setBackgroundColor(isSelected() ? kChosen : plat::Color::clear());
    plat::UIButton::stateChanged();
  }
};

plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

}  // namespace

KOVSpectrumTileController::KOVSpectrumTileController(std::string nibName, const Names& names,
                                                     const Layouts& layouts, bool keepUntaggedButtons)
    : KOVTuningTileController(std::move(nibName)),
      names_(names),
      layouts_(layouts),
      keepUntaggedButtons_(keepUntaggedButtons) {}

void KOVSpectrumTileController::buildTile(const std::shared_ptr<plat::UIView>& root,
                                          const std::shared_ptr<KOVSpectrumBGView>& background,
                                          const std::shared_ptr<KOVDrawerView>& drawer, double buttonsTop) {
  const plat::CGRect grid = background->frame();
  auto panel = std::make_shared<plat::UIView>(plat::CGRect{grid.minX(), 5, grid.width(), grid.maxY() - 5});
  panel->setBackgroundColor(kPanel);
  // The order of adding sets the stacking: panel at the back, then the grid, then the drawer over
  // it.
  root->addSubview(panel);
  root->addSubview(background);
  root->addSubview(drawer);
  // These are plain pointers; root's subviews own the objects.
  viewCBG_ = panel.get();
  viewBG_ = background.get();
  viewWD_ = drawer.get();

  const double width = root->bounds().width();
  const double unit = width / 32;  // 10 points on a 320-point tile
  struct Item {
    const char* title;
    int64_t tag;
  };
  // Tags carry meaning: an axis button's tag minus kFirstAxisTag is the axis value. The lock
  // button below gets no tag, which is how viewDidLoad tells it apart.
  const Item items[] = {{"LOG", kFirstAxisTag}, {"LIN", kFirstAxisTag + 1}, {"OCT", kFirstAxisTag + 2}, {"WIDE", kRangeTag}};
  double x = unit;
  for (const Item& item : items) {
    auto button = std::make_shared<TileButton>(plat::CGRect{x, buttonsTop, 5.6 * unit, 30});
    button->setTitle(item.title);
    button->setTag(item.tag);
    auto* raw = button.get();
    if (item.tag == kRangeTag) {
      // The closure holds a raw pointer, because a shared one would make the button own itself and
      // never be freed.
      button->addTarget(this, [this, raw](plat::UIControl&) { setRange(*raw); }, plat::kControlEventTouchUpInside);
    } else {
      button->addTarget(this, [this, raw](plat::UIControl&) { setMode(*raw); }, plat::kControlEventTouchUpInside);
    }
    root->addSubview(button);
    // On a 320-point tile the buttons start at 10, 68, 126 and 194; the extra unit after OCT sets
    // the range button apart.
    x += 5.8 * unit + (item.tag == kFirstAxisTag + 2 ? unit : 0);
  }
  const plat::CGRect lockFrame{width - 5 * unit, buttonsTop, 4 * unit, 30};
  auto lock = std::make_shared<TileButton>(lockFrame);
  lock->addTarget(this, [this](plat::UIControl&) { lockUnlock(); }, plat::kControlEventTouchUpInside);
  root->addSubview(lock);
  auto image = std::make_shared<plat::UIImageView>(
      plat::CGRect{lockFrame.midX() - 15, lockFrame.midY() - 15, 30, 30});
  image->setImage(plat::imageNamed("imgLockU"));
  // The image lies over the lock button, so it must let touches through to it.
  image->setUserInteractionEnabled(false);
  root->addSubview(image);
  imgLock_ = image.get();
}

// The callable runs once with the grid and once with the drawer, each under its own type, which is
// why callers pass a generic lambda.
template <class Set>
void KOVSpectrumTileController::setAndRedraw(const Set& set) {
  set(*viewBG_);
  viewBG_->setNeedsDisplay();
  set(*viewWD_);
  viewWD_->draw();
}

void KOVSpectrumTileController::viewDidLoad() {
  KOVTuningTileController::viewDidLoad();
  plat::UIView& tile = *view();
  const Layout* layout = nullptr;
  switch (applyDeviceLayout()) {
    case DeviceLayout::PadPortrait:
      layout = &layouts_.padPortrait;
      break;
    case DeviceLayout::PadLandscape:
      layout = &layouts_.padLandscape;
      break;
    case DeviceLayout::TallPhoneLandscape:
      layout = &layouts_.tallPhoneLandscape;
      break;
    // The frames from buildTile stay as they are.
    case DeviceLayout::Standard:
      break;
  }
  if (layout != nullptr) {
    viewCBG_->setFrame(layout->cbg);
    viewBG_->setFrame(layout->bg);
    viewWD_->setFrame(layout->wd);
    // These panels reach past the tile's sides; the tile widens to hold them
    // (its content keeping its place on the screen), so that the grid's
    // level labels and first frequency label are not cut off.
    if (const double overhang = -layout->cbg.minX(); overhang > 0) {
      const plat::CGRect f = tile.frame();
      // With an overhang of 27 a 320-point tile becomes 374 wide and starts 27 further left;
      // moving each subview right by 27 then brings the panel from x = -27 to 0. The layout frames
      // must be set before this, or the shift would be lost.
      tile.setFrame({f.minX() - overhang, f.minY(), f.width() + 2 * overhang, f.height()});
      for (const auto& sub : tile.subviews()) sub->setCenter({sub->center().x + overhang, sub->center().y});
    }
  }

  const int64_t savedAxis = defaults().integerForKey(names_.stateKey);
  for (const auto& sub : tile.subviews()) {
    auto* button = dynamic_cast<plat::UIButton*>(sub.get());
    if (button == nullptr) continue;
    if (button->tag() == savedAxis + kFirstAxisTag) {
      // Restoring goes through setMode, so loading the view also writes the axis back and logs the
      // state event, just as a tap does.
      setMode(*button);
    } else if (button->tag() != 0 || !keepUntaggedButtons_) {
      select(*button, false);
    }
  }
  // The range is applied directly, since setRange would flip it, and so nothing is logged here.
  currentRange_ = static_cast<int32_t>(defaults().integerForKey(names_.rangeKey));
  setAndRedraw([this](auto& v) { v.setCurrentRange(currentRange_); });
  if (auto* range = dynamic_cast<plat::UIButton*>(tile.viewWithTag(kRangeTag))) select(*range, currentRange_ != 0);
}

void KOVSpectrumTileController::setMode(plat::UIButton& sender) {
  for (const auto& sub : view()->subviews()) {
    auto* button = dynamic_cast<plat::UIButton*>(sub.get());
    // The range button keeps its own selected state, independent of the axis.
    if (button == nullptr || button->tag() == kRangeTag) continue;
    if (button->tag() == sender.tag()) {
      select(*button, true);
      currentState_ = static_cast<int32_t>(button->tag() - kFirstAxisTag);
    } else {
      select(*button, false);
    }
  }
  setAndRedraw([this](auto& v) { v.setCurrentState(currentState_); });
  defaults().setInteger(currentState_, names_.stateKey);
  logValue(names_.stateEvent, "state_value", currentState_);
}

void KOVSpectrumTileController::setRange(plat::UIButton& sender) {
  // Toggles from the current value and ignores the sender's state; the sender is only restyled to
  // match.
  currentRange_ = currentRange_ == 0 ? 1 : 0;
  select(sender, currentRange_ == 1);
  setAndRedraw([this](auto& v) { v.setCurrentRange(currentRange_); });
  defaults().setInteger(currentRange_, names_.rangeKey);
  logValue(names_.rangeEvent, "range_value", currentRange_);
}

// Changes just the flag and the icon: axis and range can still be switched while the tile is
// locked.
void KOVSpectrumTileController::lockUnlock() {
  locked_ = !locked_;
  if (imgLock_ != nullptr) imgLock_->setImage(plat::imageNamed(locked_ ? "imgLockL" : "imgLockU"));
  logValue(names_.lockEvent, "locked_value", locked_);
}

void KOVSpectrumTileController::select(plat::UIButton& button, bool on) { button.setSelected(on); }

void KOVSpectrumTileController::logValue(const char* event, const char* parameter, const plat::Value& value) const {
  KOVAnalyze::logEvent(event, plat::Value(plat::Value::Dictionary{{parameter, value}}));
}
