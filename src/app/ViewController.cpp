/*
 * Runs the tuner's main screen: it builds a portrait and a landscape layout in code, keeps one
 * tuning tile over the current one and swaps the layouts on rotation. Notifications bound in
 * bindEvents drive most changes, such as opening a tile, the chooser, the overlays or the tone.
 * While the screen is visible a repeating timer calls onTick, which steers the tone generator and
 * passes the latest tuner result to the displays. currentTile_, playing_, isAnimating_,
 * isInstrShowed_ and isHorizontaled_ tie these paths together. The views must be built before the
 * stored choices are read, and those before the first layout.
 */
#include "app/ViewController.h"

#include "services/overlays/KOVInstructionOverlay.h"
#include "app/KOVReferenceTone.h"
#include "app/KOVSettings.h"
#include "app/KOVTileButton.h"
#include "app/PListUtils.h"
#include "app/displays/KOVBandNoteView.h"
#include "app/displays/KOVCoarseTuningViewController.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVHTileButton.h"
#include "app/displays/KOVHToneFreqView.h"
#include "app/displays/KOVHToneTempView.h"
#include "app/displays/KOVHToneToneView.h"
#include "app/displays/KOVMetarView.h"
#include "app/displays/KOVPlatePitchView.h"
#include "app/displays/KOVPlateView.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVStrobeViewController.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "app/displays/KOVTileSwitchView.h"
#include "app/displays/KOVTuningTileProtocol.h"
#include "app/displays/KOVTunerBase.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVWhatsNewView2.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyze.h"
#include "services/about/KOVAboutViewController2.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/Alert.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"
#include "ui/UIView.h"

namespace {

constexpr plat::Color kScreenBackground = plat::Color::rgb255(20, 20, 22);
constexpr plat::Color kQuickColor = plat::Color::rgb255(224, 191, 16);
constexpr plat::Color kManualColor = plat::Color::rgb255(16, 133, 215);
// The mode buttons' row after the intro: right under the tiles, which are
// 200 points high in portrait.
constexpr double kModeButtonsY = 200;
constexpr double kCornerButton = 44;
constexpr double kSettingButtonWidth = 64;
// The portrait panel (320 x 330) is shown at this scale between the mode
// buttons and the bottom row.
constexpr double kPanelScale = 0.62;
// Landscape counterpart: 330 points high at 0.84 is about 277, which fits the 284-point page.
constexpr double kPanelScaleH = 0.84;

// Not owned. The latest screen constructed registers itself here, and the pointer is null once
// that screen is gone.
ViewController* gShared = nullptr;

plat::Value oneEntry(const char* key, plat::Value value) {
  plat::Value d;
  d.set(key, std::move(value));
  return d;
}

// Moves relative to the current position, so repeating a call adds up. Going through the centre
// leaves size and transform alone.
void moveBy(plat::UIView& v, double dx, double dy) {
  const plat::CGPoint c = v.center();
  v.setCenter({c.x + dx, c.y + dy});
}

}  // namespace

ViewController::ViewController(KOVTunerSettings& tuning, KOVWaveGenerator& tone)
    : KOVZELLogViewController("ViewController_iPhone"), tuning_(tuning), tone_(tone) {
  setPageName("HomePage");
  gShared = this;
}

ViewController::~ViewController() {
  // A newer screen may have registered meanwhile, and its entry must survive the end of this one.
  if (gShared == this) gShared = nullptr;
  // The timer's block and the observers hold a plain `this`, so both must be gone before the
  // object is.
  stopMonitor();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

ViewController* ViewController::sharedViewController() { return gShared; }

// --- life cycle ---

void ViewController::loadView() {
  // A tablet is laid out in 384 x 512 points whatever the screen's own bounds; the tablet centres
  // 192 and 256 further down are halves of these.
  const plat::CGRect area = isPad() ? plat::CGRect{0, 0, 384, 512} : plat::UIScreen::mainScreen().bounds();
  setView(std::make_shared<plat::UIView>(area));
  // Every outlet exists before the view has loaded, as a layout file would
  // make them: the stored choices read in viewDidLoad may already open the
  // what's-new overlay, whose steps drive the chooser and the modes.
  buildViews();
}

void ViewController::viewDidLoad() {
  KOVZELLogViewController::viewDidLoad();
  view()->setBackgroundColor(kScreenBackground);
  // Handlers go in before loadPref, because the stored choices read there can already post
  // notifications. initViews then needs those choices for the tile and the mode, and
  // orientationChanged comes last to put the finished layout into the view.
  bindEvents();
  loadPref();
  initViews();
  orientationChanged(interfaceOrientation());
}

void ViewController::viewWillAppear(bool animated) {
  KOVZELLogViewController::viewWillAppear(animated);
  // Catches a rotation that happened while another screen was in front; with an unchanged
  // orientation it returns at once.
  orientationChanged(interfaceOrientation());
  // The timer starts only in viewDidAppear, so one tick by hand gives the displays current values
  // while the screen comes in.
  onTick();
}

void ViewController::viewDidAppear(bool animated) {
  KOVZELLogViewController::viewDidAppear(animated);
  // On the first appearance this builds the tile; later ones find it in place and keep it.
  viewLoad();
  startMonitor();
}

void ViewController::viewDidDisappear(bool animated) {
  KOVZELLogViewController::viewDidDisappear(animated);
  stopMonitor();
}

// Every handler is registered with `this` as the observer, so the single removeObserver in the
// destructor drops them all.
void ViewController::bindEvents() {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  const auto on = [&](const char* name, std::function<void()> handler) {
    center.addObserver(this, [handler = std::move(handler)](const plat::Notification&) { handler(); }, name);
  };
  on(kOpenWhatsNew, [this] { openWhatsNew(); });
  on(kTileSwitchChoosed, [this] { tileSwitchChoosed(); });
  on(kShowTileSwitch, [this] { showTileSwitch(); });
  on(kIsPlaying, [this] { changePlaying(); });
  on(kChangeTile, [] {});
  on(kTuningTileHided, [this] { tuningTileHided(); });
  on(kOpenInfo, [this] { openAbout(); });
  on(kOpenSetting, [this] { openSetting(); });
  on(kSettingChanged, [this] { changingSettings(); });
  on(kOpenInstructions, [this] { showInstructions(); });
  on(kCloseInstructions, [this] { closeInstructions(); });
  on(kCloseWhatsNew, [this] { closeWhatsNew(); });
  on(kSwitchToTone, [this] { switchToTone(); });
  on(kSwitchBack, [this] { switchBack(); });
  for (int32_t index = 0; index < kTiles; ++index) {
    // index is captured by value, so each tile's notification keeps its own number after the loop
    // has moved on.
    on(kOpenTileEvents[static_cast<size_t>(index)], [this, index] { hideAndShow(index); });
  }
  on(kOpenAllUnits, [this] { showTileSwitch(); });
  on(kCloseAllUnits, [this] { tileSwitchChoosed(); });
  on(kTuningReloadView, [this] { viewLoad(); });
  on(kEvFinishAnimation, [this] { resetAnimating(); });
}

// --- display loop ---

void ViewController::startMonitor() {
  // Each appearance calls this; without the test a second timer would run beside the first and
  // could no longer be stopped.
  if (timer_) return;
  timer_ = plat::Timer::schedule(kTickInterval, true, [this](plat::Timer&) { onTick(); });
}

void ViewController::stopMonitor() {
  if (!timer_) return;
  timer_->invalidate();
  timer_.reset();
}

// Answers kOutOfRange for a missing map, an octave outside 0-8 or a note outside 0-11. Callers
// test for f < kOutOfRange before they play the value.
float ViewController::toneFrequency(const float* map, int32_t octave, int32_t note) {
  if (map == nullptr || octave < 0 || octave > 8 || note < 0 || note > 11) return kOutOfRange;
  return KOVReferenceTone::toneFrequency(map, octave, note);
}

// Works in two halves: first the tone and its frequency display, which run on every tick, then the
// tuner result, which is held back during a mode animation.
void ViewController::onTick() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  const int32_t octave = settings.currentOct();
  const float f = toneFrequency(fMap_, octave, settings.currentNote());

  if (playing_) {
    // Reached when the note or wave form changes to a low one while the tone is on. playing_ goes
    // from true to false here, changePlaying turns it to true, shows the notice and sets it to
    // false, so the next tick does not raise the notice again.
    if (octave <= 3 && !doNotShowToneAlert_ && settings.waveForm() == 0) {
      playing_ = !playing_;  // the tone switch turns it back and shows the low-tone notice
      changePlaying();
    } else {
      tone_.setWaveForm(static_cast<int32_t>(settings.waveForm()));
      // With a note off the map the generator keeps its last state and frequency.
      if (f < kOutOfRange) {
        tone_.setPlaying(true);
        tone_.setPlayFreq(f);
      }
    }
  } else {
    tone_.setPlaying(false);
  }
  if (freqReceiver_ != nullptr) freqReceiver_->updateInformationWithFreq(f);

  // A running mode change holds the result displays still, unless the settings ask for an update;
  // kEvFinishAnimation releases the hold.
  if (isAnimating_ && !settings.updateAwayls()) return;

  const TuningRST result = settings.tunerResult();
  const std::string temperament = PListUtils::getTemperamentsName();
  const auto transposition = static_cast<int32_t>(settings.transpose());
  if (tempReceiver_ != nullptr) tempReceiver_->updateInformationWithFreq(result, settings.a4(), temperament, transposition);
  // This test holds back just the wheels and the band; the temperament display and the tile get
  // the result either way.
  if (!settings.smallerThanThread()) {
    for (KOVTunerBase* v : {wheelReceiver_, wheelHReceiver_, bandReceiver_}) {
      if (v != nullptr) v->updateInformationWithFreq(result);
    }
    // The landscape chromatic page's note band: its marker follows the note.
    if (isHorizontaled_ && viewBandNote_ && settings.manualMode() != 1 && !PListUtils::isErrorResult(result)) {
      viewBandNote_->moveTickWithNote(result.note, result.cent);
    }
  }
  const bool accepted = ttClr_ && ttClr_->updateInformationWithFreq(result, settings.a4(), temperament, transposition);
  // The request for an update is good for one pass. It is cleared only here at the end, and since
  // a set flag also skips the return above, a request made during an animation is still served.
  settings.setUpdateAwayls(false);
  if (tickObserver_) tickObserver_(accepted);
}

void ViewController::loadPref() {
  // Runs before the first-run defaults and may store the notation. That does not hide a first
  // start, which is recognised by the missing temperament alone.
  newVersionInit();
  storeFirstRunDefaults();
  tiles_ = plat::UserDefaults::standardUserDefaults().objectForKey(kSettingsTilesKey);
  plat::NotificationCenter::defaultCenter().post(kNoteStateChanged);
  // No tile has index -1, so the next hideAndShow cannot take its request for the tile already
  // shown.
  lastTile_ = -1;
  setModes();
}

bool ViewController::storeFirstRunDefaults() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  // Decided on the file as read here: each default goes in only where the
  // file still holds what was read, so an option another program started
  // beside this one stored meanwhile stays.
  plat::UserDefaults::AsDefaults decided(defaults);
  // The missing temperament marks a first start; with one stored, nothing here is touched.
  if (!defaults.objectForKey(kSettingsTemperamentKey).isNull()) return false;
  KOVSettings& settings = KOVSettings::defaultSettings();
  for (const char* key : {kSettingsTemperamentKey, kSettingsTilesKey, kSettingsNotationKey}) {
    // {0, 0} is the first row of the first section of each table.
    settings.setIndexPath({0, 0}, key);
  }
  settings.setA4(440.0f);
  settings.setTranspose(0);
  settings.setWaveForm(0);
  settings.setShowCent(true);
  settings.setShowFreq(true);
  settings.setManualMode(0);
  settings.setNeedleDamper(1);
  return true;
}

bool ViewController::storeNewVersionDefaults() {
  {
    // As the first start's: where the file still holds what was read.
    plat::UserDefaults::AsDefaults decided(plat::UserDefaults::standardUserDefaults());
    // Returning here leaves both options as the user set them and records nothing.
    if (!BaseUtils::isNewVersion()) return false;
    KOVSettings& settings = KOVSettings::defaultSettings();
    settings.setNeedleDamper(1);
    settings.setIpNotation({0, 0});
  }
  // Once stored, later starts of this version are not new.
  BaseUtils::recordVersion();
  // True tells newVersionInit to open the what's-new pages, so they open by themselves only on the
  // first start of a version.
  return true;
}

void ViewController::newVersionInit() {
  if (storeNewVersionDefaults()) openWhatsNew();
}

// Logs the choices in force, then has the tuning map rebuilt from them. It runs at load and after
// every settings change, which is how a new A4, temperament or transposition reaches the tone and
// the tuner.
void ViewController::setModes() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  KOVAnalyze::logEvent("Temp_Set", oneEntry("temperament_name", PListUtils::getTemperamentsName()));
  KOVAnalyze::logEvent("Tile_Set", oneEntry("tile_name", PListUtils::getTilesAtIndex(settings.ipTiles())));
  KOVAnalyze::logEvent("Notation_Set", oneEntry("notation_name", PListUtils::getNotationAtIndex(settings.ipNotation())));
  KOVAnalyze::logEvent("A4_Set", oneEntry("a4_value", static_cast<double>(settings.a4())));
  KOVAnalyze::logEvent("Trans_Set", oneEntry("trans", settings.transpose()));
  // A delivered preset may carry any wave-form index: say so rather than
  // read past the table.
  const plat::Value waves = PListUtils::getWaves();
  const int64_t wave = settings.waveForm();
  plat::Value waveName = wave >= 0 && static_cast<size_t>(wave) < waves.size()
                             ? waves[static_cast<size_t>(wave)]
                             : plat::Value("out of range: " + std::to_string(wave));
  KOVAnalyze::logEvent("Wave_Set", oneEntry("wave_name", std::move(waveName)));
  KOVAnalyze::logEvent("Damper_Set", oneEntry("damper_name", settings.needleDamper()));

  // The tuner settings, once the settings model has taken charge of them,
  // build the map from the stored A4 (truncated to whole hertz), temperament
  // (at most 12 offsets) and transposition, for the tuner loop and the tone
  // alike; the map is rebuilt in place, so the pointer stays good.
  settings.tellTuning();
  fMap_ = tuning_.freqMap();
}

// --- modes ---

void ViewController::choseQuickMode() {
  // Done before the animation test, so the tone switch goes off even when the mode change itself
  // is dropped. The generator falls silent on the next tick, which finds playing_ false.
  if (playing_) {
    if (viewWheelPlate_) viewWheelPlate_->setPlaying(false);
    if (viewWheelPlateH_) viewWheelPlateH_->setPlaying(false);
    playing_ = false;
  }
  if (isAnimating_) return;
  // Only a panel that really changes mode animates and releases the lock.
  isAnimating_ = viewWheelPlate_ && viewWheelPlate_->isManualMode();
  if (isHorizontaled_ && ttClr_) {
    const auto& tile = ttClr_->view();
    // Tone mode faded the tile out, so it must be unhidden before its alpha can show. The
    // half-second delay gives the pager time to scroll back first.
    tile->setHidden(false);
    plat::UIView::animateWithDuration(0.2, 0.5, plat::AnimationCurve::EaseInOut, [&tile] { tile->setAlpha(1.0); });
  }
  if (viewHContainer_) viewHContainer_->setContentOffset({0, 0}, true);
  KOVAnalyze::logEvent("ChromaticMode_Select");
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setManualMode(0);
  // The portrait buttons are made in initViews and the landscape ones in buildViews, so each pair
  // is tested on its own. Within a pair both buttons are made together, and one test covers them.
  if (quickBtn_) quickBtn_->setSelected(true), manualBtn_->setSelected(false);
  if (hquickBtn_) hquickBtn_->setSelected(true), hmanualBtn_->setSelected(false);
  if (viewWheelPlate_) viewWheelPlate_->setIsManualMode(false);
  if (viewBandNote_) viewBandNote_->setIsManualMode(false);
  settings.setManualMode(0);
}

void ViewController::choseManualMode() {
  // A request during a running change is dropped, not queued.
  if (isAnimating_) return;
  // Locks only when the portrait panel is still in chromatic mode; a panel already in tone mode
  // has nothing to animate and would leave the lock set.
  isAnimating_ = viewWheelPlate_ && !viewWheelPlate_->isManualMode();
  if (isHorizontaled_ && ttClr_) {
    const auto& tile = ttClr_->view();
    tile->setHidden(false);
    // In landscape the tile lies over the pager and would cover the tone page.
    plat::UIView::animateWithDuration(0.2, [&tile] { tile->setAlpha(0.0); });
  }
  // The tone page lies one page height below the chromatic one, at 284 on the 480 x 284 pager.
  if (viewHContainer_) viewHContainer_->setContentOffset({0, viewHContainer_->bounds().height()}, true);
  KOVAnalyze::logEvent("ToneMode_Select");
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setManualMode(1);
  if (quickBtn_) quickBtn_->setSelected(false), manualBtn_->setSelected(true);
  if (hquickBtn_) hquickBtn_->setSelected(false), hmanualBtn_->setSelected(true);
  for (KOVPlatePitchView* panel : {viewWheelPlate_.get(), viewWheelPlateH_.get()}) {
    if (panel != nullptr) panel->setIsManualMode(true);
  }
  if (viewBandNote_) viewBandNote_->setIsManualMode(true);
  settings.setManualMode(1);
}

void ViewController::switchToTone() {
  // The same request may arrive several times; only one that differs from the stored mode starts a
  // change.
  if (KOVSettings::defaultSettings().manualMode() != 1) choseManualMode();
}

void ViewController::switchBack() {
  if (KOVSettings::defaultSettings().manualMode() != 0) choseQuickMode();
}

// --- tiles ---

void ViewController::hideAndShow(int32_t index) {
  // Stored even when a tile is still on its way out: tuningTileHided builds whatever currentTile_
  // names by then, so the latest request wins.
  currentTile_ = index;
  // The first request always builds one, whatever index it names.
  if (currentTile_ == lastTile_ && ttClr_) return;
  if (ttClr_) {
    // The old tile leaves first. Its successor is built by tuningTileHided when the
    // kTuningTileHided notification arrives; with no tile to wait for, that step is called
    // directly.
    ttClr_->hide();
  } else {
    tuningTileHided();
  }
  lastTile_ = currentTile_;
}

// Drops the old tile and builds the one currentTile_ names, for the layout in force. Rotation also
// comes through here, since it hides the tile and needs one made for the other layout.
void ViewController::tuningTileHided() {
  if (ttClr_) ttClr_->view()->removeFromSuperview();
  ttClr_.reset();
  switch (currentTile_) {
    case 1: ttClr_ = std::make_shared<KOVCoarseTuningViewController>(); break;
    case 2: ttClr_ = std::make_shared<KOVStrobeViewController>(); break;
    case 3: ttClr_ = std::make_shared<KOVCurveViewController>(); break;
    case 4: ttClr_ = std::make_shared<KOVFFTViewController>(); break;
    case 5: ttClr_ = std::make_shared<KOVSpectrogramViewController>(); break;
    // Tile 0 and any index not listed above get the fine tuning tile.
    default: ttClr_ = std::make_shared<KOVTuningViewController>(); break;
  }
  // The tile lays itself out for the layout it is made for.
  ttClr_->setIsHorizontaled(isHorizontaled_);
  const auto& tile = ttClr_->view();
  if (viewBlock_) {
    // Below the chooser, which has to cover the tile while it is open.
    view()->insertSubviewBelow(tile, viewBlock_.get());
  } else {
    view()->addSubview(tile);
  }
  const plat::CGPoint c = tile->center();
  // Starts just above the top edge, ready for show(): a tile 200 points high centred at y = 100
  // moves to -100.
  tile->setCenter({view()->bounds().width() / 2, c.y - tile->bounds().height()});
  // Portrait only; the landscape mode buttons stay in their fixed row at y = 284.
  if (!isHorizontaled_) followTileBottom(tile->bounds().height());
  viewLoadForPad();
  ttClr_->show();
  if (KOVSettings::defaultSettings().manualMode() == 1 && isHorizontaled_) {
    // In landscape tone mode the tone page is showing, so the new tile stays out of sight until
    // choseQuickMode unhides it.
    tile->setHidden(true);
    plat::UIView::animateWithDuration(0.3, [&tile] { tile->setAlpha(0.0); });
  }
}

// The mode buttons and the panel under them keep to the tile's bottom edge,
// so that a shorter tile (the curve's 140 points) leaves no empty band
// between them; they move as the tile slides in.
void ViewController::followTileBottom(double bottom) {
  if (!quickBtn_ || !manualBtn_ || !viewWheelPlate_ || viewWheelPlate_->superview() == nullptr) return;
  // Measured from where the buttons stand now, so the shifts do not pile up: from a 200-point tile
  // to one of 140 gives -60, and back gives +60.
  const double dy = bottom - quickBtn_->frame().minY();
  if (dy == 0) return;
  // The holder is moved, not the panel: the holder carries the panel's place and scale, while the
  // panel's own transform belongs to the intro animation.
  plat::UIView* holder = viewWheelPlate_->superview();
  plat::UIView::animateWithDuration(KOVTuningTileController::kSlideDuration, [this, holder, dy] {
    for (KOVTileButton* b : {quickBtn_.get(), manualBtn_.get()}) {
      b->setCenter({b->center().x, b->center().y + dy});
    }
    holder->setCenter({holder->center().x, holder->center().y + dy});
  });
}

void ViewController::viewLoad() {
  hideAndShow(currentTile_);
  viewLoadForPad();
}

void ViewController::viewLoadForPad() {
  if (isPad()) BaseUtils::LoadForIPad(*view());
}

void ViewController::showTileSwitch() {
  KOVAnalyze::logEvent("TileSwitch_Showed");
  // The landscape flag given below lets the chooser arrange itself for the layout in force.
  if (!viewBlock_) return;
  plat::UIView::animateWithDuration(0.2, 0.2, plat::AnimationCurve::EaseInOut, [this] { viewBlock_->setAlpha(1.0); });
  viewBlock_->showSelections(isHorizontaled_);
}

void ViewController::tileSwitchChoosed() {
  KOVAnalyze::logEvent("TileSwitch_Selected");
  if (viewBlock_) {
    plat::UIView::animateWithDuration(0.2, [this] { viewBlock_->setAlpha(0.0); });
    viewBlock_->hideSelections();
  }
  tiles_ = plat::UserDefaults::standardUserDefaults().objectForKey(kSettingsTilesKey);
  // The choice is read from the settings and not from the notification, so the chosen tile must be
  // stored before kTileSwitchChoosed is posted.
  currentTile_ = static_cast<int32_t>(KOVSettings::defaultSettings().tilesIndex());
  hideAndShow(currentTile_);
}

// Closes the chooser without reading a choice, so the current tile stays.
void ViewController::hideViewBlock() {
  KOVAnalyze::logEvent("TileSwitch_Canceled");
  if (!viewBlock_) return;
  plat::UIView::animateWithDuration(0.4, [this] { viewBlock_->setAlpha(0.0); });
  viewBlock_->hideSelections();
}

// --- overlays ---

void ViewController::setViewInstruction(std::shared_ptr<KOVInstructionOverlay> v) { viewInstruction_ = std::move(v); }
void ViewController::setViewInstructionH(std::shared_ptr<KOVInstructionOverlay> v) { viewInstructionH_ = std::move(v); }

// Follows isHorizontaled_, so during a rotation the answer changes once that flag is set. It may
// be null when no overlay is installed for the layout.
const std::shared_ptr<KOVInstructionOverlay>& ViewController::overlayOfLayout() const {
  return isHorizontaled_ ? viewInstructionH_ : viewInstruction_;
}

// The overlay must not be null, and callers check first that it is not already in a view.
void ViewController::presentOverlay(const std::shared_ptr<KOVInstructionOverlay>& overlay) {
  view()->addSubview(overlay);
  if (isPad()) BaseUtils::LoadForIPad(*overlay);
}

void ViewController::dropClosingOverlay(const std::shared_ptr<KOVInstructionOverlay>& overlay) {
  // An overlay still in the view while isInstrShowed_ is false is on its way out. Taking it out at
  // once lets the caller's superview test see it as free to present again.
  if (!isInstrShowed_ && overlay && overlay->superview() != nullptr) overlay->remove();
}

void ViewController::openWhatsNew() {
  // Must precede the next line: a closing overlay is recognised by isInstrShowed_ still being
  // false.
  dropClosingOverlay(overlayOfLayout());
  isInstrShowed_ = true;
  // Both overlays get the pages, so the one for the other layout is ready for a rotation.
  for (KOVInstructionOverlay* o : {viewInstructionH_.get(), viewInstruction_.get()}) {
    if (o != nullptr) o->loadInstruction(KOVInstructionOverlay::kWhatsNew);
  }
  const auto& overlay = overlayOfLayout();
  // An overlay already up just shows the newly loaded pages. Before the view is loaded only the
  // flag is set, and orientationChanged presents the overlay later.
  if (!overlay || overlay->superview() != nullptr || !isViewLoaded()) return;
  presentOverlay(overlay);
}

void ViewController::closeWhatsNew() {
  // The overlay is one class for both, and says the same on either close:
  // the instructions' close restores the user's tile.
  if (instructionsShown_) return closeInstructions();
  // Closed, it is no longer up: a later rotation must not bring it back.
  isInstrShowed_ = false;
  // Handled by switchBack, which returns to chromatic mode if a step left the tone page open.
  plat::NotificationCenter::defaultCenter().post(kSwitchBack);
}

void ViewController::showInstructions() {
  const auto& overlay = overlayOfLayout();
  if (!overlay) return;  // no overlay installed: nothing is up
  dropClosingOverlay(overlay);
  isInstrShowed_ = true;
  // The overlay object is used again for every showing, so it is made visible before its steps
  // load.
  overlay->setHidden(false);
  overlay->setAlpha(1.0);
  overlay->loadInstruction(KOVInstructionOverlay::kInstructions);
  // With the instructions already up only the steps start over. Going on would overwrite
  // savedCurrentTile_ with a tile that a step had opened.
  if (overlay->superview() != nullptr) return;
  switchBack();
  presentOverlay(overlay);
  // Must be saved before kOpenFineTune is posted, because that notification changes currentTile_.
  savedCurrentTile_ = currentTile_;
  instructionsShown_ = true;
  plat::NotificationCenter::defaultCenter().post(kOpenFineTune);
}

void ViewController::closeInstructions() {
  isInstrShowed_ = false;
  instructionsShown_ = false;
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.post(kSwitchBack);
  // An index outside the tile table reopens nothing, which also keeps the array access within
  // bounds.
  if (savedCurrentTile_ >= 0 && savedCurrentTile_ < kTiles) {
    center.post(kOpenTileEvents[static_cast<size_t>(savedCurrentTile_)]);
  }
}

// Tells the caller whether there was an overlay to close. An installed overlay of another class
// than KOVWhatsNewView2 counts as none.
bool ViewController::closeOverlay() {
  auto* overlay = dynamic_cast<KOVWhatsNewView2*>(overlayOfLayout().get());
  if (!isInstrShowed_ || overlay == nullptr || overlay->superview() == nullptr) return false;
  overlay->closeInstructions();
  // A step may have opened the tile chooser to show what it describes; a
  // close before the step that closes it must not leave it over the screen.
  if (viewBlock_ && viewBlock_->alpha() > 0) hideViewBlock();
  return true;
}

void ViewController::openAbout() { presentViewController(KOVAboutViewController2::kovAboutViewController(), true); }

void ViewController::openSetting() {
  auto settings = std::make_shared<KOVSettingNavView>();
  settings->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  settings->setModalTransitionStyle(plat::ModalTransitionStyle::CoverVertical);
  presentViewController(settings, true);
}

void ViewController::changingSettings() {
  tiles_ = plat::UserDefaults::standardUserDefaults().objectForKey(kSettingsTilesKey);
  // Rebuilds the map as well, so a tone that is playing takes up the new tuning on the next tick.
  setModes();
  if (viewHToneTone_) viewHToneTone_->selectTone(static_cast<int32_t>(KOVSettings::defaultSettings().waveForm()));
}

// --- tone switch ---

void ViewController::playSound(bool on) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  tone_.setWaveForm(static_cast<int32_t>(settings.waveForm()));
  // A stored note off the map (or moved out of range) reads as the marker
  // and is not played.
  const float f = toneFrequency(fMap_, settings.currentOct(), settings.currentNote());
  if (f < kOutOfRange) {
    tone_.setPlayFreq(f);
    tone_.setPlaying(on);
  } else {
    tone_.setPlaying(false);
  }
}

// Flips the tone switch, then lets the low-tone rule take it back. With octave 3 or lower, wave
// form 0 and the notice not yet dismissed, a press from off goes to on, shows the notice and ends
// at off.
void ViewController::changePlaying() {
  const bool was = playing_;
  playing_ = !was;
  playSound(!was);
  if (playing_) {
    KOVSettings& settings = KOVSettings::defaultSettings();
    if (settings.currentOct() <= 3 && !doNotShowToneAlert_ && settings.waveForm() == 0) {
      showNotice(kLowToneAlertTag, kLowToneMessage);
      // playSound has already started the generator; the next tick finds playing_ false and stops
      // it.
      playing_ = !playing_;
    }
    // Tested even after the low-tone notice has taken the switch back, so one press can show both
    // notices.
    if (plat::AudioSession::shared().outputVolume() < kLowVolume && !doNotRemindMeVolume_) {
      showNotice(kLowVolumeAlertTag, kLowVolumeMessage);
    }
  }
  // Both panels are told, so the switch looks the same after a rotation.
  for (KOVPlatePitchView* panel : {viewWheelPlate_.get(), viewWheelPlateH_.get()}) {
    if (panel != nullptr) panel->setPlaying(playing_);
  }
}

void ViewController::showNotice(int32_t tag, const char* message) {
  // The notice can outlive the screen (an answer after the screen went is
  // for no one), so the answer holds the screen weakly.
  auto alert = plat::Alert::create(plat::Alert::Style::Alert, "Notice", message, "OK", {"Don't Remind Me"},
                                   [weak = weak_from_this(), tag](plat::Alert&, int index) {
                                     if (auto self = std::static_pointer_cast<ViewController>(weak.lock())) {
                                       self->alertClicked(tag, index);
                                     }
                                   });
  alert->show();
}

void ViewController::alertClicked(int32_t tag, int32_t buttonIndex) {
  // Index 1 is "Don't Remind Me"; "OK" changes nothing, and the notice may come again.
  if (buttonIndex != 1) return;
  // Both answers are kept only in this object, not in the user defaults, so a new screen asks
  // again.
  if (tag == kLowToneAlertTag) doNotShowToneAlert_ = true;
  if (tag == kLowVolumeAlertTag) doNotRemindMeVolume_ = true;
}

// --- construction and intro ---

bool ViewController::isTallPhone() { return BaseUtils::isTallPhone(); }

bool ViewController::isPad() { return BaseUtils::isPad(); }

void ViewController::buildViews() {
  // Portrait: the mode buttons over the pitch-pipe panel, the settings and
  // about buttons in the bottom corners with the level meter between them.
  viewMainVertical_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  viewWheelPlate_ = std::make_shared<KOVPlatePitchView>();
  // The holder carries the panel's scale and place, which leaves the panel's own transform free
  // for the intro to animate from half size to full.
  auto panelHolder = std::make_shared<plat::UIView>(viewWheelPlate_->bounds());
  panelHolder->addSubview(viewWheelPlate_);
  panelHolder->setTransform(plat::CGAffineTransform::makeScale(kPanelScale, kPanelScale));
  // Puts the scaled panel's top right under the 36-point buttons: a height of 330 gives a centre
  // of 236 + 102.3 = 338.3.
  panelHolder->setCenter({160, kModeButtonsY + 36 + viewWheelPlate_->bounds().height() * kPanelScale / 2});
  viewMainVertical_->addSubview(panelHolder);
  btnSetting_ = std::make_shared<plat::UIButton>(plat::CGRect{0, 436, kSettingButtonWidth, kCornerButton});
  btnSetting_->setTitle("Settings");
  btnSetting_->setTitleFont(plat::Font::boldSystemFont(12));
  btnSetting_->addTarget(this, [this](plat::UIControl&) { openSetting(); }, plat::kControlEventTouchUpInside);
  btnInfo_ = std::make_shared<plat::UIButton>(plat::CGRect{320 - kCornerButton, 436, kCornerButton, kCornerButton});
  btnInfo_->setTitle("i");
  btnInfo_->addTarget(this, [this](plat::UIControl&) { showInstructions(); }, plat::kControlEventTouchUpInside);
  viewMainVertical_->addSubview(btnSetting_);
  viewMainVertical_->addSubview(btnInfo_);

  // Landscape: a pager of two pages (chromatic above, tone below) and the
  // mode buttons under it; the tile lies over the chromatic page.
  viewMainHorizontal_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 480, 320});
  viewHContainer_ = std::make_shared<plat::UIScrollView>(plat::CGRect{0, 0, 480, 284});
  viewHContainer_->setScrollEnabled(false);  // the mode buttons turn the page
  viewHContainer_->setClipsToBounds(true);
  viewHChromatic_ = std::make_shared<plat::UIView>();
  viewHTone_ = std::make_shared<plat::UIView>();
  viewBandNote_ = std::make_shared<KOVBandNoteView>(plat::CGRect{0, 232, 480, 44});
  viewHChromatic_->addSubview(viewBandNote_);
  viewWheelPlateH_ = std::make_shared<KOVPlatePitchView>();
  auto panelHolderH = std::make_shared<plat::UIView>(viewWheelPlateH_->bounds());
  panelHolderH->addSubview(viewWheelPlateH_);
  panelHolderH->setTransform(plat::CGAffineTransform::makeScale(kPanelScaleH, kPanelScaleH));
  // The middle of the 480 x 284 page.
  panelHolderH->setCenter({240, 142});
  viewHToneFreq_ = std::make_shared<KOVHToneFreqView>();
  viewHToneFreq_->setFrame({4, 24, 140, 76});
  viewHToneTemp_ = std::make_shared<KOVHToneTempView>();
  viewHToneTemp_->setFrame({4, 120, 140, 76});
  viewHToneTone_ = std::make_shared<KOVHToneToneView>();
  viewHToneTone_->setFrame({354, 24, 122, 215});
  viewHTone_->addSubview(panelHolderH);
  viewHTone_->addSubview(viewHToneFreq_);
  viewHTone_->addSubview(viewHToneTemp_);
  viewHTone_->addSubview(viewHToneTone_);
  viewMainHorizontal_->addSubview(viewHContainer_);
  hquickBtn_ = std::make_shared<KOVHTileButton>(plat::CGRect{0, 284, 240, 36});
  hquickBtn_->setTitle("Chromatic Tuning");
  hquickBtn_->addTarget(this, [this](plat::UIControl&) { choseQuickMode(); }, plat::kControlEventTouchDown);
  hmanualBtn_ = std::make_shared<KOVHTileButton>(plat::CGRect{240, 284, 240, 36});
  hmanualBtn_->setTitle("Tone Generator");
  hmanualBtn_->addTarget(this, [this](plat::UIControl&) { choseManualMode(); }, plat::kControlEventTouchDown);
  viewMainHorizontal_->addSubview(hquickBtn_);
  viewMainHorizontal_->addSubview(hmanualBtn_);
  // No layout file loads these buttons, so the call that loading one would make is made by hand,
  // after frame and title are set.
  hquickBtn_->awakeFromNib();
  hmanualBtn_->awakeFromNib();

  imgLogo_ = std::make_shared<plat::UIImageView>(plat::imageNamed("Icon.png"));
  imgLogo_->setFrame({0, 0, 114, 114});
  imgLogo_->setCenter({160, 200});
  view()->addSubview(imgLogo_);

  // The chooser lies over everything; closed, it hides itself.
  viewBlock_ = std::make_shared<KOVTileSwitchView>(view()->bounds());
  viewBlock_->setAlpha(0.0);  // shown by showTileSwitch; a rotation only re-lays it
  // Tiles and layouts are later inserted below this view, so it must be in the hierarchy before
  // the first of them arrives.
  view()->addSubview(viewBlock_);

  // The overlays for what's new and the instructions, one per layout; each
  // is in the view only while shown.
  const double height = isPad() ? 512 : isTallPhone() ? 568 : 480;
  viewInstruction_ = std::make_shared<KOVWhatsNewView2>(plat::CGRect{0, 0, 320, height});
  viewInstructionH_ = std::make_shared<KOVWhatsNewView2>(plat::CGRect{0, 0, 480, 320});

  // Plain pointers to views that the members above own. onTick uses them, so whoever replaces one
  // of those views must set its pointer again.
  freqReceiver_ = viewHToneFreq_.get();
  tempReceiver_ = viewHToneTemp_.get();
  wheelReceiver_ = viewWheelPlate_.get();
  wheelHReceiver_ = viewWheelPlateH_.get();
  bandReceiver_ = viewBandNote_.get();
}

// Meant to run once, from viewDidLoad: many of its moves are relative to the positions buildViews
// gave. It fits the layouts to the device, adds the mode buttons and the level meter, and starts
// the intro.
void ViewController::initViews() {
  const bool tall = isTallPhone();
  const bool pad = isPad();
  if (tall) {
    viewMainVertical_->setFrame({0, 0, 320, 568});
    // The mode buttons and the meter are not added yet, so this moves only the panel's holder and
    // the two corner buttons.
    for (const auto& v : viewMainVertical_->subviews()) moveBy(*v, 0, 50);
    // Centres the 480-point layout on a 568-point screen, with 44 points left on either side.
    viewMainHorizontal_->setFrame({44, 0, 480, 320});
  }
  if (pad) {
    viewMainVertical_->setFrame({0, 0, 320, 512});
    viewMainHorizontal_->setFrame({0, 0, 480, 384});
    // Moves the panel inside its scaled holder, so the 30 points show as 30 x 0.84, about 25.
    moveBy(*viewWheelPlateH_, 0, 30);
    for (plat::UIView* v : std::initializer_list<plat::UIView*>{viewHToneFreq_.get(), viewHToneTemp_.get(),
                                                                 viewHToneTone_.get()}) {
      moveBy(*v, 0, 20);
    }
    hquickBtn_->renewDefaultY(64);
    hmanualBtn_->renewDefaultY(64);
    moveBy(*viewBandNote_, 0, 39);
  }

  // The pager: chromatic page on top, tone page one page lower.
  const plat::CGRect page = viewHContainer_->bounds();
  // Two pages high, 480 x 568 on the 284-point pager; the offsets 0 and one page height choose
  // between them.
  viewHContainer_->setContentSize({page.width(), page.height() * 2});
  viewHChromatic_->setFrame(page);
  viewHTone_->setFrame({page.minX(), page.minY() + page.height(), page.width(), page.height()});
  viewHContainer_->addSubview(viewHChromatic_);
  viewHContainer_->addSubview(viewHTone_);

  // The mode buttons, wider on a tablet so that together they span it.
  quickBtn_ = std::make_shared<KOVTileButton>(pad ? plat::CGRect{-32, 0, 192, 36} : plat::CGRect{0, 0, 160, 36},
                                              kQuickColor, "Chromatic Tuning", plat::Color::white(1), 0);
  // The buttons meet at x = 160. On a tablet they run from -32 to 352, which is 384 points within
  // a 320-point view that centrePortrait centres at 192.
  manualBtn_ = std::make_shared<KOVTileButton>(pad ? plat::CGRect{160, 0, 192, 36} : plat::CGRect{160, 0, 160, 36},
                                               kManualColor, "Tone Generator", plat::Color::white(1), 0);
  viewMainVertical_->addSubview(quickBtn_);
  viewMainVertical_->addSubview(manualBtn_);
  quickBtn_->addTarget(this, [this](plat::UIControl&) { choseQuickMode(); }, plat::kControlEventTouchDown);
  manualBtn_->addTarget(this, [this](plat::UIControl&) { choseManualMode(); }, plat::kControlEventTouchDown);

  // The settings model's index: it repairs a stored choice that names no
  // tile, so the raw dictionary is never multiplied out here.
  currentTile_ = static_cast<int32_t>(KOVSettings::defaultSettings().tilesIndex());

  // The intro: the logo fades while the controls come in.
  imgLogo_->setCenter({view()->bounds().width() / 2, imgLogo_->center().y});
  plat::UIView::animateWithDuration(1.0, [this] { imgLogo_->setAlpha(0.0); });
  for (plat::UIView* v : std::initializer_list<plat::UIView*>{viewWheelPlate_.get(), viewWheelPlateH_.get(),
                                                               manualBtn_.get(), quickBtn_.get()}) {
    v->setAlpha(0.0);
  }
  if (pad) {
    // Only the sideways part of these moves lasts, because the heights are worked out from the
    // bottom edge below.
    moveBy(*btnSetting_, 32, 32);
    moveBy(*btnInfo_, -32, 32);
  }
  const auto half = plat::CGAffineTransform::makeScale(0.5, 0.5);
  viewWheelPlate_->setTransform(half);
  viewWheelPlateH_->setTransform(half);
  const double bottom = viewMainVertical_->frame().height();
  // Resting place flush with the bottom edge: with a height of 480 the 44-point button is centred
  // at 458. It starts at 502, just out of view, and slides up.
  const plat::CGPoint infoRest{btnInfo_->center().x, bottom - btnInfo_->bounds().height() / 2};
  const plat::CGPoint settingRest{btnSetting_->center().x, bottom - btnSetting_->bounds().height() / 2};
  btnInfo_->setCenter({infoRest.x, bottom + btnInfo_->bounds().height() / 2});
  btnSetting_->setCenter({settingRest.x, bottom + btnSetting_->bounds().height() / 2});
  const std::initializer_list<plat::UIView*> headers{viewHToneFreq_.get(), viewHToneTemp_.get(), viewHToneTone_.get()};
  for (plat::UIView* h : headers) h->setAlpha(0.0);
  // The mode buttons were made at y = 0 and slide down to their row while they fade in.
  plat::UIView::animateWithDuration(0.3, 0.3, plat::AnimationCurve::EaseInOut, [this] {
    for (KOVTileButton* b : {quickBtn_.get(), manualBtn_.get()}) {
      b->setFrame({b->frame().minX(), kModeButtonsY, b->frame().width(), b->frame().height()});
      b->setAlpha(1.0);
    }
  });
  plat::UIView::animateWithDuration(0.2, 1.0, plat::AnimationCurve::EaseInOut,
                                    [this, infoRest, settingRest, headers] {
                                      btnSetting_->setCenter(settingRest);
                                      btnInfo_->setCenter(infoRest);
                                      for (plat::UIView* h : headers) h->setAlpha(1.0);
                                    });
  // The meter lies between the two corner buttons, wherever the device put them.
  const double meterX = btnSetting_->frame().maxX() + 8;
  // Leaves 8 points on either side: on a phone the settings button ends at 64 and the about button
  // starts at 276, so the meter starts at 72 and is 196 wide.
  meterV_ = KOVMetarView::fromLayout({meterX, 0, btnInfo_->frame().minX() - 8 - meterX, 12});
  viewMainVertical_->addSubview(meterV_);
  // Level with the resting place of the corner buttons, which have only begun to slide in.
  meterV_->setCenter({meterV_->center().x, infoRest.y});
  meterV_->setAlpha(0.0);
  plat::UIView::animateWithDuration(0.2, 1.0, plat::AnimationCurve::EaseInOut, [this] { meterV_->setAlpha(1.0); });
  plat::UIView::animateWithDuration(0.3, 1.2, plat::AnimationCurve::EaseInOut, [this] {
    for (KOVPlatePitchView* p : {viewWheelPlate_.get(), viewWheelPlateH_.get()}) {
      p->setAlpha(1.0);
      p->setTransform(plat::CGAffineTransform::identity());
    }
  });

  // The stored mode goes through the same path as a tap, so buttons, pager and panels all agree
  // with it from the start.
  if (KOVSettings::defaultSettings().manualMode() == 1) {
    choseManualMode();
  } else {
    choseQuickMode();
  }
  // The call above may have taken the animation lock; releasing it here lets the first ticks reach
  // the displays and the first tap change the mode.
  isAnimating_ = false;
}

// --- layout and rotation ---

unsigned ViewController::supportedInterfaceOrientations() const {
  return PListUtils::lockedOrientationMask();
}

bool ViewController::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return PListUtils::lockAdmits(o);
}

void ViewController::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELLogViewController::willRotateToInterfaceOrientation(to, duration);
  // The layout is swapped before the rotation, so the new one is in place while the screen turns.
  orientationChanged(to);
}

void ViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  KOVZELLogViewController::didRotateFromInterfaceOrientation(from);
  // Waits until the rotation is over, when the view's bounds are those of the new orientation.
  if (viewBlock_) viewBlock_->setFrame(view()->bounds());
}

// Moves a showing overlay from one layout's object to the other's and keeps its place by loading
// the step the old one stood at. False means the target was already in a view, and
// orientationChanged then stops before it records the orientation.
bool ViewController::carryOverlay(const std::shared_ptr<KOVInstructionOverlay>& from,
                                  const std::shared_ptr<KOVInstructionOverlay>& to) {
  if (from) from->remove();
  if (!to) return true;
  if (from) to->loadInstruction(from->currentIID());
  if (to->superview() != nullptr) return false;
  presentOverlay(to);
  return true;
}

void ViewController::orientationChanged(plat::InterfaceOrientation o) {
  // lastOrientation_ makes repeated calls for one orientation harmless, which viewWillAppear
  // relies on.
  if (o == lastOrientation_ || !isViewLoaded() || !viewMainVertical_) return;
  const bool landscape = plat::isLandscape(o);
  // An orientation that is neither landscape nor one of the two portrait ones leaves the present
  // layout standing.
  if (!landscape && o != plat::InterfaceOrientation::Portrait && o != plat::InterfaceOrientation::PortraitUpsideDown) {
    return;
  }
  KOVAnalyze::logEvent(landscape ? "Orientation_Landscape" : "Orientation_Portrait");
  // A tile is laid out for one layout only, so it is sent away and tuningTileHided builds its
  // successor.
  if (ttClr_) ttClr_->hide();
  (landscape ? viewMainVertical_ : viewMainHorizontal_)->removeFromSuperview();
  view()->insertSubviewBelow(landscape ? viewMainHorizontal_ : viewMainVertical_, viewBlock_.get());
  // Set before overlayOfLayout is asked below, which must answer with the overlay of the new
  // layout.
  isHorizontaled_ = landscape;
  ++layoutCount_;
  if (landscape) {
    centreLandscape();
  } else {
    centrePortrait();
  }
  if (isInstrShowed_ && !carryOverlay(landscape ? viewInstruction_ : viewInstructionH_, overlayOfLayout())) return;
  lastOrientation_ = o;
  viewBlock_->showSelections(isHorizontaled_);
}

void ViewController::centreLandscape() {
  const bool wide = isPad() || isTallPhone();
  // A tall phone's overlay spans the full 568 points, although the layout under it stays 480 wide.
  if (viewInstructionH_) viewInstructionH_->setFrame({0, 0, wide ? 568.0 : 480.0, 320});
  if (!wide) return;
  // Half the landscape width: 512 / 2 on a tablet, 568 / 2 on a tall phone.
  const double x = isPad() ? 256 : 284;
  viewMainHorizontal_->setCenter({x, viewMainHorizontal_->center().y});
  if (viewInstructionH_) viewInstructionH_->setCenter({x, viewMainHorizontal_->center().y});
}

void ViewController::centrePortrait() {
  // On a phone the portrait layout is as wide as the screen area it was made for, so only the
  // 384-point tablet area needs centring.
  if (!isPad()) return;
  viewMainVertical_->setCenter({192, viewMainVertical_->center().y});
  if (viewInstruction_) viewInstruction_->setCenter({192, viewMainVertical_->center().y});
}
