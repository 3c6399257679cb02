/*
 * Sets the A4 reference from a typed number, a row of a preset list, or a detection by the tuner.
 * Typing and row picks store into numOfA4_ and post kEventA4Changed; A4Changed then brings the
 * other control into line, told by changeFromTForTV_ which side the change came from. A detection
 * puts an overlay with moving curves over the window, and detection_ is stepped at each start and
 * stop so that late animations can tell they are outdated. Settings are written in doConfirm
 * alone, which also runs when the page has disappeared.
 */
#include "app/settings/KOVCalibView.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "services/util/KOVRegex.h"
#include "app/KOVSettings.h"
#include "app/StringWrapper.h"
#include "app/settings/KOVCalibTableViewCell.h"
#include "app/settings/KOVSIneCurvesGroupView.h"
#include "app/settings/KOVSettingsLook.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "services/BaseUtils.h"
#include "services/overlays/KOVBlurView.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/Keyboard.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"

namespace {

int32_t gReadings = 0;  // main thread; the process's count of learning readings
std::function<void(const std::string&)> gChimePlayer;  // main thread

// The strip begins 8 points below the 40-point buttons: 8 + 40 + 8 = 56.
constexpr double kButtonsTop = 8, kStripTop = 56, kStripHeight = 40;
constexpr plat::Color kReadingBlue = plat::Color::rgb255(16, 134, 217);

std::string oneDecimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// "num" of a preset as the list shows it: whole numbers without a point.
std::string presetNumber(const plat::Value& num) {
  // Reals go through %g, which drops trailing zeros: 442.50 gives "442.5" and a real 440.0 gives
  // "440".
  if (num.isInteger()) return std::to_string(num.integerValue());
  char text[64];
  std::snprintf(text, sizeof text, "%g", num.realValue());
  return text;
}

// A page view whose background takes taps (they end the typing) and whose
// layout runs whenever its size changes.
class CalibPageView final : public plat::UIControl {
 public:
  explicit CalibPageView(std::function<void(const plat::CGRect&)> layout) : layout_(std::move(layout)) {
    setBackgroundColor(plat::Color::white(1));
  }
  void layoutSubviews() override {
    if (layout_) layout_(bounds());
  }

 private:
  std::function<void(const plat::CGRect&)> layout_;
};

}  // namespace

KOVCalibView::KOVCalibView(KOVTunerUtils* tuner) : KOVZELLogViewController("KOVCalibView"), tuner_(tuner) {
  setPageName("A4CalibPage");
  chime_ = [] {
    const std::string path = plat::Bundle::mainBundle().pathForResource("ding", "mp3");
    // Silent when no player has been set or the sound is not in the bundle.
    if (gChimePlayer && !path.empty()) gChimePlayer(path);
  };
}

KOVCalibView::~KOVCalibView() {
  // The observer blocks hold a bare this, and the overlay hangs in the window rather than in this
  // page, so neither would go away with the page.
  for (auto t : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(t);
  if (overlay_) overlay_->removeFromSuperview();
}

// Resolved on each call, so the shared tuner is not asked for until it is needed.
KOVTunerUtils* KOVCalibView::tuner() const { return tuner_ ? tuner_ : &KOVTunerUtils::sharedTunerUtils(); }

int32_t KOVCalibView::readingCounter() { return gReadings; }
void KOVCalibView::resetReadingCounter() { gReadings = 0; }
void KOVCalibView::setChimePlayer(std::function<void(const std::string&)> player) { gChimePlayer = std::move(player); }

void KOVCalibView::loadView() {
  auto page = std::make_shared<CalibPageView>([this](const plat::CGRect& b) { layout(b); });
  page->addTarget(this, [this](plat::UIControl&) { hideKeyBoard(); }, plat::kControlEventTouchUpInside);
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  page->setFrame({0, 0, screen.width(), screen.height() - plat::UINavigationController::kBarHeight});

  btnDetect_ = std::make_shared<plat::UIButton>();
  btnDetect_->setTitle("Detect");
  btnDetect_->setTitle("Detecting", plat::kControlStateSelected);
  btnDetect_->addTarget(this, [this](plat::UIControl&) { doDetect(); }, plat::kControlEventTouchUpInside);
  btnConfirm_ = std::make_shared<plat::UIButton>();
  btnConfirm_->setTitle("Confirm");
  btnConfirm_->addTarget(this, [this](plat::UIControl&) { doConfirm(); }, plat::kControlEventTouchUpInside);
  for (auto* b : {btnDetect_.get(), btnConfirm_.get()}) {
    b->setTitleFont(KOVSettingsLook::font(17));
    b->setBackgroundColor(kReadingBlue);
    b->layer().setCornerRadius(6);
  }
  a4TextView_ = std::make_shared<plat::UIView>();
  a4TextView_->setBackgroundColor(plat::Color::white(0.94));
  a4TextView_->layer().setCornerRadius(6);
  a4Label_ = std::make_shared<plat::UILabel>();
  a4Label_->setText("A4 =");
  hzLabel_ = std::make_shared<plat::UILabel>();
  hzLabel_->setText("Hz");
  for (auto* l : {a4Label_.get(), hzLabel_.get()}) l->setFont(KOVSettingsLook::font(20));
  a4TextView_->addSubview(a4Label_);
  a4TextView_->addSubview(hzLabel_);
  calibTableView_ = std::make_shared<plat::UITableView>();
  calibTableView_->setBackgroundColor(plat::Color::white(1));
  page->addSubview(btnDetect_);
  page->addSubview(btnConfirm_);
  page->addSubview(a4TextView_);
  page->addSubview(calibTableView_);
  setView(page);
  // Runs layout now, which gives the strip's labels the frames that makeEntry later measures.
  page->layoutIfNeeded();
}

void KOVCalibView::layout(const plat::CGRect& b) {
  // Margins of 10 at the left, between the buttons and at the right: a width of 320 gives two
  // buttons 145 wide, at 10 and 165.
  const double half = (b.width() - 30) / 2;
  btnDetect_->setFrame({10, kButtonsTop, half, 40});
  btnConfirm_->setFrame({20 + half, kButtonsTop, half, 40});
  a4TextView_->setFrame({10, kStripTop, b.width() - 20, kStripHeight});
  a4Label_->setFrame({10, 0, 60, kStripHeight});
  // Relative to the strip, which is b.width() - 20 wide; the label ends 10 points short of its
  // right edge.
  hzLabel_->setFrame({b.width() - 20 - 50, 0, 40, kStripHeight});
  // 106, which leaves 10 points below the strip's end at 96.
  const double top = kStripTop + 50;
  plat::CGRect list{0, top, b.width(), b.height() - top};
  if (isShowKeyBoard_) list.size.height = calibTableView_->frame().height();  // the keyboard's layout holds
  calibTableView_->setFrame(list);
}

void KOVCalibView::viewDidLoad() {
  KOVZELLogViewController::viewDidLoad();
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(plat::kKeyboardWillShowNotification, nullptr,
                                              [this](const plat::Notification& n) { keyboardWasShown(n); }));
  tokens_.push_back(center.addObserverForName(plat::kKeyboardWillHideNotification, nullptr,
                                              [this](const plat::Notification& n) { keyboardWasHidden(n); }));
  // currentA_ is the value doConfirm stores and falls back on; numOfA4_ follows the entry, the
  // list and the detection until then.
  currentA_ = KOVSettings::defaultSettings().a4();
  numOfA4_ = currentA_;
  tokens_.push_back(
      center.addObserverForName(kDetecting, nullptr, [this](const plat::Notification& n) { detectingSel(n); }));
  tokens_.push_back(center.addObserverForName(kEventA4Changed, nullptr, [this](const plat::Notification&) { A4Changed(); }));
  tokens_.push_back(center.addObserverForName(kEvA4Detecting, nullptr, [this](const plat::Notification&) { A4Detecting(); }));
  tokens_.push_back(center.addObserverForName(kEvA4DetectingFinished, nullptr,
                                              [this](const plat::Notification&) { A4DetectingFinished(); }));
  navigationItem().setTitle("A4 Calibration");
  changeFromTForTV_ = false;
  btnReset_ = std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Refresh, [this] { btnResetPressed(); });
  showReset(numOfA4_ != 440);

  const std::string path = plat::Bundle::mainBundle().pathForResource("A4SettingTable", "plist");
  dicA4TableCell_ = path.empty() ? plat::Value() : plat::readPropertyList(path);
  // Row r of the list comes from key r + 1, and the later lookups with std::to_string(k + 1)
  // depend on that. If there is no entry under "1", the list stays empty.
  for (int k = 1;; ++k) {
    const plat::Value& entry = dicA4TableCell_[std::to_string(k)];
    if (!entry.isDictionary()) break;  // the keys run from "1" without a gap
    // didSelectRowAtIndexPath splits the row's text at this " - " to get the number back, so the
    // two must stay the same.
    arrA4TableCell_.push_back(presetNumber(entry["num"]) + " - " + entry["dec"].stringValue());
  }
  // Connected once the rows are filled, since cellForRowAtIndexPath indexes arrA4TableCell_
  // without a check.
  calibTableView_->setDelegate(this);
  calibTableView_->setDataSource(this);
}

// Null takes the button off; btnReset_ keeps it for the next time, so it has to be made before the
// first call.
void KOVCalibView::showReset(bool shown) { navigationItem().setRightBarButtonItem(shown ? btnReset_ : nullptr); }

std::shared_ptr<plat::UITableViewCell> KOVCalibView::cellForRowAtIndexPath(plat::UITableView&,
                                                                          const plat::IndexPath& path) {
  auto cell = std::make_shared<KOVCalibTableViewCell>();  // rows are few: none are reused
  cell->textLabel().setText(arrA4TableCell_[size_t(path.row)]);
  cell->textLabel().setFont(KOVSettingsLook::font(15));
  cell->textLabel().setTextColor(plat::Color::black());
  cell->setBackgroundColor(plat::Color::clear());
  return cell;
}

// Replaces any earlier field. It is called on appearing and after a turn, because the field's
// frame is worked out here from the two labels and not in layout. The new field starts from
// numOfA4_, and disabled while a detection runs.
void KOVCalibView::makeEntry() {
  if (txtA4_) txtA4_->removeFromSuperview();
  const plat::CGRect a4 = a4Label_->frame(), hz = hzLabel_->frame();
  // On a page 320 wide the A4 label ends at 70 and the Hz label starts at 250, so the field is 185
  // wide and reaches 5 points over the Hz label.
  txtA4_ = std::make_shared<plat::UITextField>(
      plat::CGRect{a4.maxX(), 3, hz.minX() - a4.minX() - a4.width() + 5, a4TextView_->frame().height() - 4});
  txtA4_->setText(oneDecimal(numOfA4_));
  txtA4_->setTextAlignment(plat::TextAlignment::Center);
  txtA4_->setFont(KOVSettingsLook::font(24));
  txtA4_->setKeyboardType(plat::KeyboardType::DecimalPad);
  txtA4_->setDelegate(this);
  txtA4_->setEnabled(!isDetecting());
  txtA4_->addTarget(this, [this](plat::UIControl&) { A4TextFieldChanged(); }, plat::kControlEventEditingChanged);
  a4TextView_->addSubview(txtA4_);
}

void KOVCalibView::setEntryText(float v) {
  // There is no field before the page first appears, nor between a turn's clean-up and makeEntry.
  if (txtA4_) txtA4_->setText(oneDecimal(v));
}

void KOVCalibView::viewDidAppear(bool animated) {
  // Made first: A4Changed reads the field's text for the Reset button, and the last line gives it
  // the focus.
  makeEntry();
  KOVZELLogViewController::viewDidAppear(animated);
  A4Changed();
  txtA4_->becomeFirstResponder();
}

plat::Value KOVCalibView::getLogEventDict() {
  plat::Value d;
  // A number typed but not yet confirmed is not in the log, as it is only in numOfA4_.
  d.set("current_a", double(currentA_));
  return d;
}

bool KOVCalibView::shouldChangeCharactersInRange(plat::UITextField&, plat::TextRange range,
                                                 const std::string& replacement) {
  if (range.location >= 5) return false;  // "440.0" at most
  // An empty replacement is a deletion. The size of the number is not judged here; doConfirm does
  // that.
  return replacement == "." || replacement.empty() || KOVRegex::matchesPatternRegexPattern(replacement, "\\d");
}

void KOVCalibView::A4TextFieldChanged() {
  // Must be set before the post. False makes A4Changed search the list and leave the field alone;
  // rewriting a half-typed "44" as "44.0" would get in the way of the typing.
  changeFromTForTV_ = false;
  numOfA4_ = float(StringWrapper::leadingDecimal(txtA4_ ? txtA4_->text() : std::string()));
  plat::NotificationCenter::defaultCenter().post(kEventA4Changed);
}

void KOVCalibView::didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) {
  table.selectRowAtIndexPath(path, true);
  table.scrollToRowAtIndexPath(path, true);
  if (txtA4_) txtA4_->resignFirstResponder();
  const std::vector<std::string> parts = StringWrapper::split(arrA4TableCell_[size_t(path.row)], " - ");
  numOfA4_ = float(StringWrapper::leadingDecimal(parts.front()));
  // True makes A4Changed write the number into the entry without searching the list, whose row has
  // just been selected here.
  changeFromTForTV_ = true;
  plat::NotificationCenter::defaultCenter().post(kEventA4Changed);
}

void KOVCalibView::A4Changed() {
  if (!isViewLoaded()) return;
  if (changeFromTForTV_) {
    setEntryText(numOfA4_);
  } else {
    // Rows are deselected one by one until one matches; a number found in no row leaves the list
    // without a selection.
    for (size_t k = 0; k < arrA4TableCell_.size(); ++k) {
      const plat::IndexPath row{0, int64_t(k)};
      // As numbers: the table's double against the page's float.
      if (dicA4TableCell_[std::to_string(k + 1)]["num"].realValue() == double(numOfA4_)) {
        calibTableView_->selectRowAtIndexPath(row, true);
        calibTableView_->scrollToRowAtIndexPath(row, true);
        break;
      }
      calibTableView_->deselectRowAtIndexPath(row, false);
    }
  }
  // Reset is judged by the text the user sees, and by numOfA4_ only while there is no field.
  const double v = StringWrapper::leadingDecimal(txtA4_ ? txtA4_->text() : oneDecimal(numOfA4_));
  showReset(v != 440);
}

// Sets the entry, the row and the button directly, without posting kEventA4Changed. As with a
// typed number, the 440 reaches the settings only through doConfirm.
void KOVCalibView::btnResetPressed() {
  numOfA4_ = 440;
  setEntryText(440);
  for (size_t k = 0; k < arrA4TableCell_.size(); ++k) {
    if (dicA4TableCell_[std::to_string(k + 1)]["num"].realValue() == 440) {
      calibTableView_->selectRowAtIndexPath({0, int64_t(k)}, true);
      calibTableView_->scrollToRowAtIndexPath({0, int64_t(k)}, true);
      break;
    }
  }
  showReset(false);
}

void KOVCalibView::hideKeyBoard() {
  if (txtA4_) txtA4_->resignFirstResponder();
}

// Reads the number from the entry's text. One outside the range, or equal to either limit, is
// dropped: currentA_ keeps its value, which goes back into the entry and is stored again.
void KOVCalibView::doConfirm() {
  if (stopDetection()) removeDetectingView(false);
  const float v = float(StringWrapper::leadingDecimal(txtA4_ ? txtA4_->text() : oneDecimal(numOfA4_)));
  if (v > kSettingsMinA4 && v < kSettingsMaxA4) currentA_ = v;
  setEntryText(currentA_);
  KOVSettings::defaultSettings().setA4(currentA_);
  plat::UINavigationController* nav = navigationController();
  // viewDidDisappear calls this again when the page has gone; without the check on the top
  // controller that second run could pop another page.
  if (nav && nav->topViewController() == this) nav->popViewController(true);
}

void KOVCalibView::viewWillDisappear(bool animated) {
  KOVZELLogViewController::viewWillDisappear(animated);  // logs the value before the final confirm
  if (txtA4_) txtA4_->resignFirstResponder();
  if (stopDetection()) removeDetectingView(false);
}

void KOVCalibView::viewDidDisappear(bool animated) {
  KOVZELLogViewController::viewDidDisappear(animated);
  doConfirm();
}

// Keyboard and list.

void KOVCalibView::textFieldDidBeginEditing(plat::UITextField&) {
  resetCalibTableViewHeight();
  calibTableView_->setAlpha(0.2);
  calibTableView_->setScrollEnabled(false);
  // No row can be picked while typing; textFieldDidEndEditing undoes all three settings.
  calibTableView_->setUserInteractionEnabled(false);
}

void KOVCalibView::textFieldDidEndEditing(plat::UITextField&) {
  calibTableView_->setAlpha(1.0);
  calibTableView_->setScrollEnabled(true);
  calibTableView_->setUserInteractionEnabled(true);
}

void KOVCalibView::keyboardWasShown(const plat::Notification& note) {
  isShowKeyBoard_ = true;
  // Taken before the resize below, which subtracts it on an upright phone.
  keyBoardHeight_ = float(plat::Keyboard::frameFromUserInfo(note.userInfo, plat::kKeyboardFrameBeginUserInfoKey).height());
  resetCalibTableViewHeight();
}

void KOVCalibView::keyboardWasHidden(const plat::Notification&) {
  isShowKeyBoard_ = false;
  resetCalibTableViewHeight();
}

// Gives the list the height from its top to the page's bottom, less an allowance while the
// keyboard is up. On an upright phone with a page 600 high, the list at 106 and a keyboard of 216,
// that is 600 - 106 - 216 = 278.
void KOVCalibView::resetCalibTableViewHeight() {
  if (!isViewLoaded()) return;
  const plat::CGRect f = calibTableView_->frame();
  const double viewHeight = view()->bounds().height();
  double h = viewHeight - f.minY();
  if (isShowKeyBoard_) {
    if (!plat::isLandscape(interfaceOrientation())) {
      h -= BaseUtils::isPad() ? 60 : keyBoardHeight_;
    } else if (BaseUtils::isPad()) {
      h -= 200;
    } else {
      return;  // a turned phone keeps the list as it is
    }
  }
  // Captures locals by reference, so it relies on the block running before animateWithDuration
  // returns.
  plat::UIView::animateWithDuration(0.2, [&] { calibTableView_->setFrame({f.minX(), f.minY(), f.width(), h}); });
}

// Rotation.

void KOVCalibView::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELLogViewController::willRotateToInterfaceOrientation(to, duration);
  if (txtA4_) txtA4_->resignFirstResponder();
  // Clears what was placed for the old orientation. didRotateFromInterfaceOrientation makes the
  // entry again, and the overlay too if a detection is running.
  auto done = [this] {
    if (txtA4_) txtA4_->removeFromSuperview();
    txtA4_.reset();
    if (sineCurvesView_) sineCurvesView_->removeFromSuperview();
    if (lblHz_) lblHz_->removeFromSuperview();
    const plat::CGRect b = view()->bounds();
    const double top = a4TextView_->frame().minY() + 50;
    calibTableView_->setFrame({0, top, b.width(), b.height() - top});
  };
  if (overlay_) {
    // Dims to the same 0.5 from which the overlay built after the turn starts.
    plat::UIView::animateWithDuration(kFadeDuration, [this] { overlay_->setAlpha(0.5); }, [done](bool) { done(); });
  } else {
    done();
  }
}

void KOVCalibView::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  KOVZELLogViewController::didRotateFromInterfaceOrientation(from);
  // The overlay's picture and placement belong to the old orientation, so it is rebuilt. The
  // detection itself goes on: neither call touches detection_ or the tuner.
  if (isDetecting() && overlay_) {
    removeDetectingView(false);
    addDetectingView(0.5);
  }
  makeEntry();
  // While detecting, makeEntry has left the field disabled, so it is not given the focus.
  if (!isDetecting()) txtA4_->becomeFirstResponder();
}

// Detection.

void KOVCalibView::doDetect() {
  if (isDetecting()) {  // Detect again: a stop like any other
    stopDetection();
    removeDetectingView(true);
    if (txtA4_) txtA4_->becomeFirstResponder();
    return;
  }
  hideKeyBoard();
  // Up before the tuner starts learning, so that the first readings already find an overlay to
  // draw on.
  addDetectingView(0);
  startDetection();
}

void KOVCalibView::startDetection() {
  // Stepped before anything else, so that animations left from an earlier detection no longer
  // match the number.
  ++detection_;
  btnDetect_->setSelected(true);
  if (txtA4_) txtA4_->setEnabled(false);
  plat::NotificationCenter::defaultCenter().post(kTellDetecting);
  tuner()->setLearning(true);
}

// Returns false and changes nothing when no detection is running, so it can be called at any time.
// The overlay is left to the caller, who uses the result to decide on removing it.
bool KOVCalibView::stopDetection() {
  if (!isDetecting()) return false;
  ++detection_;  // a finish still under way now belongs to nobody
  tuner()->setLearning(false);
  btnDetect_->setSelected(false);
  if (txtA4_) txtA4_->setEnabled(true);
  plat::NotificationCenter::defaultCenter().post(kTellDetecting);
  return true;
}

// Takes two kinds of notice. One with a dictionary brings a frequency, which goes into currentA_
// and the entry and leaves the detection as it is; one without toggles the detection.
void KOVCalibView::detectingSel(const plat::Notification& note) {
  if (note.userInfo.isDictionary()) {
    currentA_ = float(note.userInfo["freq"].realValue());
    setEntryText(currentA_);
    return;
  }
  if (isDetecting()) {
    stopDetection();
    removeDetectingView(true);
    if (txtA4_) txtA4_->becomeFirstResponder();
  } else {
    // Unlike startDetection, this start posts no kTellDetecting, and it puts up no overlay.
    ++detection_;
    btnDetect_->setSelected(true);
    if (txtA4_) txtA4_->setEnabled(false);
    tuner()->setLearning(true);
  }
}

// Gives the angle and the two centres for a plane w by h in its upright coordinates. Portrait at
// 320 by 480 gives no rotation and the centres {160, 360} and {160, 190}.
KOVCalibView::Placement KOVCalibView::placementFor(plat::InterfaceOrientation o, double w, double h) {
  const double cx = w / 2, cy = h / 2;
  constexpr double pi = std::numbers::pi;
  switch (o) {
    case plat::InterfaceOrientation::LandscapeLeft: return {-pi / 2, {3 * w / 4, h / 2}, {cx - 30, cy}, true};
    case plat::InterfaceOrientation::LandscapeRight: return {pi / 2, {w / 6, h / 2}, {cx + 30, cy}, true};
    case plat::InterfaceOrientation::Portrait: return {0, {w / 2, 3 * h / 4}, {cx, cy - 50}, true};
    case plat::InterfaceOrientation::PortraitUpsideDown: return {pi, {w / 2, h / 4}, {cx, cy + 50}, true};
  }
  // Reached only by a value outside the four cases; callers test known before they use the angle
  // or the centres.
  return {0, {}, {}, false};
}

// alpha is where the fade to 1 starts: 0 for a new detection, 0.5 after a turn. Without a window
// nothing is made and overlay_ stays as it was, so a detection can run with no overlay.
void KOVCalibView::addDetectingView(double alpha) {
  plat::UIWindow* window = plat::UIWindow::keyWindow();
  if (!window) window = view()->window();
  if (!window) return;
  numXOff_ = 0;
  const plat::CGRect wb = window->bounds();
  overlay_ = std::make_shared<plat::UIView>(wb);
  // One darkened, blurred picture of the window as it is now: the overlay
  // stands still while the curves move over it.
  blurView_ = std::make_shared<KOVBlurView>(wb, window);
  blurView_->setDynamic(false);
  blurView_->setTintColor(plat::Color::black());
  overlay_->addSubview(blurView_);
  // Drawn before the overlay joins the window, so that the picture cannot contain the overlay
  // itself.
  blurView_->displayLayer();
  auto tap = std::make_shared<plat::UITapGestureRecognizer>();
  tap->addTarget(this, [this](plat::UIGestureRecognizer& g) {
    if (g.state() == plat::GestureState::Ended) removeBlurView();
  });
  overlay_->addGestureRecognizer(tap);
  // The key window stands as the device does; the curves and the label are
  // placed in the device's upright plane, which is turned back to the
  // interface's orientation.
  const plat::CGSize screen = plat::UIScreen::mainScreen().bounds().size;
  const bool turned = wb.width() > wb.height();
  plane_ = std::make_shared<plat::UIView>(
      plat::CGRect{0, 0, turned ? screen.height : screen.width, turned ? screen.width : screen.height});
  // From here on the children use upright coordinates whichever way the window stands: for a 320
  // by 480 screen the bounds stay 320 by 480 even in a 480 by 320 window, centred at {240, 160}.
  plane_->setBounds({0, 0, screen.width, screen.height});
  plane_->setCenter({wb.midX(), wb.midY()});
  // Touches are left to the overlay, whose tap ends the detection.
  plane_->setUserInteractionEnabled(false);
  overlay_->addSubview(plane_);

  sineCurvesView_ =
      std::make_shared<KOVSIneCurvesGroupView>(plat::CGRect{0, 0, view()->bounds().width(), kCurvesTall}, kCurvePeriod, kCurveHeight);
  plane_->addSubview(sineCurvesView_);
  lblHz_ = std::make_shared<plat::UILabel>(a4TextView_->frame());
  lblHz_->setAlpha(0.8);
  const plat::Font font{"Helvetica", 25, false};
  lblHz_->setFont(font);
  plat::TextStyle style;
  style.font = font;
  const plat::CGSize size = plat::measureText("440.00 Hz", style);
  // Sized from a sample reading with room to spare, as the same label also shows "Detecting...".
  lblHz_->setFrame({0, 0, size.width * 2, size.height * 1.5});
  lblHz_->setBackgroundColor(plat::Color::clear());
  lblHz_->setTextColor(kReadingBlue);
  lblHz_->setTextAlignment(plat::TextAlignment::Center);
  // Has to wait until the curves and the label both exist, since it uses them unchecked, and until
  // the label has its frame, which would otherwise overwrite the centre set there.
  changeOrientation();
  plane_->addSubview(lblHz_);

  overlay_->setAlpha(alpha);
  window->addSubview(overlay_);
  plat::UIView::animateWithDuration(kFadeDuration, [this] { overlay_->setAlpha(1); });
}

void KOVCalibView::changeOrientation() {
  if (!plane_) return;
  plat::UIWindow* window = plat::UIWindow::keyWindow();
  plat::UIViewController* root = window ? window->rootViewController() : nullptr;
  // The root controller's orientation comes first because the overlay lies in the window, not in
  // this page.
  const plat::InterfaceOrientation o = root ? root->interfaceOrientation() : interfaceOrientation();
  const plat::CGRect b = plane_->bounds();
  const Placement p = placementFor(o, b.width(), b.height());
  if (!p.known) {
    sineCurvesView_->setTransform(view()->transform());
    lblHz_->setTransform(view()->transform());
    return;
  }
  // The plane turns by the opposite angle and its children by the angle itself, so the two cancel
  // out. In LandscapeRight, -90 and 90 degrees leave the curves and the text level, while their
  // centres are still given in upright coordinates.
  plane_->setTransform(plat::CGAffineTransform::makeRotation(-p.rotation));
  const plat::CGAffineTransform turn = plat::CGAffineTransform::makeRotation(p.rotation);
  sineCurvesView_->setTransform(turn);
  sineCurvesView_->setCenter(p.curves);
  lblHz_->setTransform(turn);
  lblHz_->setCenter(p.label);
}

void KOVCalibView::removeDetectingView(bool fade) {
  if (!overlay_) return;
  // The members are cleared at once even when the overlay fades, so overlay_ reads as none from
  // here on and a new overlay can go up while the old one is still fading.
  std::shared_ptr<plat::UIView> overlay = std::move(overlay_);
  blurView_.reset();
  plane_.reset();
  sineCurvesView_.reset();
  lblHz_.reset();
  if (!fade) {
    overlay->removeFromSuperview();
    return;
  }
  // The first block only borrows the local pointer; the completion holds its own copy, which keeps
  // the view alive until the fade ends.
  plat::UIView::animateWithDuration(kFadeDuration, [&] { overlay->setAlpha(0); },
                                    [overlay](bool) { overlay->removeFromSuperview(); });
}

// Redraws on each eighth reading: at counts 0, 8, 16 and so on to 1000. The reading after that
// finds 1001, sets the count back to 1 and redraws too. Counting goes on without an overlay and
// carries over from one detection to the next.
void KOVCalibView::A4Detecting() {
  bool update = false;
  if (gReadings > 1000) {
    gReadings = 1;
    update = true;
  } else {
    update = gReadings % 8 == 0;
    ++gReadings;
  }
  if (update && overlay_) changeView1Property();
}

// Uses the label and the curves unchecked, so it may only be called while the overlay is up.
void KOVCalibView::changeView1Property() {
  const float f = tuner()->resultOfLearning().freq;
  char text[64];
  // text is filled only for a positive frequency, and the next line reads it only in that case.
  if (f > 0) std::snprintf(text, sizeof text, "%.1f Hz", double(f));
  lblHz_->setText(f > 0 ? text : "Detecting...");
  sineCurvesView_->setHeight_view(KOVSettings::defaultSettings().tunerPower() * 3);
  sineCurvesView_->setPeriod_view(kCurvePeriod);
  sineCurvesView_->setXOff_view(float(nextXOff()));
  if (onUpdate_) onUpdate_(lblHz_->text());
}

// Yields 30, 60 and so on up to 330, then 30 again: 300 is still below the limit and steps to 330,
// which is the first value to be reset.
int32_t KOVCalibView::nextXOff() {
  if (numXOff_ >= 301) numXOff_ = 0;
  numXOff_ += 30;
  return numXOff_;
}

// Returns the learnt frequency unrounded; only the label's text, if there is a label, is cut to
// one decimal.
float KOVCalibView::getSteadyValueOfHz() {
  const float f = tuner()->resultOfLearning().freq;
  if (lblHz_) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f Hz", double(f));
    lblHz_->setText(text);
  }
  return f;
}

// Ends a successful detection in stages: the chime, the label growing and fading, the overlay
// fading, and then settle, which takes over the value. Without an overlay it settles at once.
void KOVCalibView::A4DetectingFinished() {
  if (!isDetecting()) return;  // not ours: nothing was detecting here
  const float f = getSteadyValueOfHz();
  // Remembered for the later stages: a stop or a new start meanwhile steps detection_, and without
  // the comparison these animations could close a detection that is not theirs.
  const uint64_t detection = detection_;
  // The fades may outlast the page.
  std::weak_ptr<plat::UIViewController> alive = weak_from_this();
  auto settle = [this, alive, f, detection] {
    // alive has to be tested first, because the other two tests already go through this.
    if (alive.expired() || detection != detection_ || !isDetecting()) return;  // stopped meanwhile: nothing changes
    stopDetection();
    removeDetectingView(false);
    // doConfirm later reads this text, so one decimal is what counts there: 440.27 becomes 440.3,
    // while numOfA4_ keeps the unrounded number.
    setEntryText(f);
    numOfA4_ = f;
    // Treated like typing, so that A4Changed looks for a matching row and leaves the entry as just
    // written.
    changeFromTForTV_ = false;
    A4Changed();
    if (onLearnt_) onLearnt_(f);
  };
  if (chime_) chime_();
  if (!overlay_) {
    settle();
    return;
  }
  const plat::CGRect b = plane_->bounds();
  const Placement p = placementFor(plat::UIWindow::keyWindow() && plat::UIWindow::keyWindow()->rootViewController()
                                       ? plat::UIWindow::keyWindow()->rootViewController()->interfaceOrientation()
                                       : interfaceOrientation(),
                                   b.width(), b.height());
  // Own references, because removeDetectingView may clear the members while the animation is still
  // running.
  std::shared_ptr<plat::UILabel> label = lblHz_;
  std::shared_ptr<plat::UIView> overlay = overlay_;
  plat::UIView::animateWithDuration(
      kFinishZoomDuration, 0, plat::AnimationCurve::EaseInOut,
      [&] {
        // The rotation is put in again because setting a transform replaces the one from
        // changeOrientation; a scale alone would lose the text's turn.
        label->setTransform(plat::CGAffineTransform::makeScale(10, 10).concat(
            plat::CGAffineTransform::makeRotation(p.known ? p.rotation : 0)));
        label->setAlpha(0);
      },
      [this, alive, overlay, detection, settle](bool) {
        if (alive.expired() || detection != detection_ || overlay != overlay_) return;
        plat::UIView::animateWithDuration(kFadeDuration, [&] { overlay->setAlpha(0); }, [settle](bool) { settle(); });
      });
}

// A tap cancels: no frequency is taken over, the entry keeps its text and, unlike a second press
// on Detect, the field does not get the focus back.
void KOVCalibView::removeBlurView() {
  if (!overlay_) return;
  stopDetection();
  removeDetectingView(true);
}
