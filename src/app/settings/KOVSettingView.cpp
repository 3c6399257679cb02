/*
 * Runs the settings screen, where two tables lie over one another and alpha decides which one
 * shows. A segment index in the user defaults picks the face: segValueChanged stores it, and
 * addSegment reads it back when the page appears. Cells read the current settings while they are
 * made, so reloading a table is what brings changed values to the screen. The segmented control
 * sits in the navigation container's view, so the page must fade it in and out itself. Closing
 * goes through doDone, which posts the notifications and dismisses the flow.
 */
#include "app/settings/KOVSettingView.h"

#include <cstdio>

#include "app/KOVAudioSessionUtils.h"
#include "app/KOVInputViewController.h"
#include "app/KOVMainScreenEvents.h"
#include "app/KOVSettings.h"
#include "app/MusicalData.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/settings/KOVDamperViewController.h"
#include "app/settings/KOVNotationView.h"
#include "app/settings/KOVPresetView.h"
#include "app/settings/KOVPresetsViewController.h"
#include "app/settings/KOVSettingsLook.h"
#include "app/settings/KOVTileSettingView.h"
#include "app/settings/KOVCalibView.h"
#include "app/settings/KOVTempSelView.h"
#include "app/settings/KOVTransSelView.h"
#include "app/settings/KOVWaveSelView.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyze.h"
#include "services/about/KOVAboutViewController2.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVSocialUtils.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UIDevice.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"

namespace {

constexpr double kSegmentFade = 0.3, kSegmentFadeOnTap = 0.2, kFaceFade = 0.5;

// With nothing stored the index reads as 0, which is the presets face.
int64_t storedSegment() {
  return plat::UserDefaults::standardUserDefaults().integerForKey(kSettingSelectedSegmentIndexKey);
}

}  // namespace

KOVSettingView::KOVSettingView() : KOVZELLogViewController("KOVSettingView") { setPageName("SettingPage"); }

// Both observers from viewDidLoad capture this, so they must be gone before the page is; one call
// removes the two of them.
KOVSettingView::~KOVSettingView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVSettingView::loadView() {
  viewPresets_ = std::make_shared<plat::UIView>();
  viewAdvanced_ = std::make_shared<plat::UIView>();
  presetsTable_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  settingTable_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  viewPresets_->addSubview(presetsTable_);
  viewAdvanced_->addSubview(settingTable_);
  // Made here but not added to the root view: addSegment puts it into the navigation container's
  // view.
  seg_ = std::make_shared<plat::UISegmentedControl>(std::vector<std::string>{"Presets", "Advanced"},
                                                    plat::CGRect{0, 0, 180, 29});
  auto root = KOVSettingsLook::makePageView([this](const plat::CGRect& b) {
    // The two faces cover the same area, so switching between them needs no layout, just a change
    // of alpha.
    for (auto* v : {viewPresets_.get(), viewAdvanced_.get()}) v->setFrame(b);
    presetsTable_->setFrame({{0, 0}, b.size});
    settingTable_->setFrame({{0, 0}, b.size});
  });
  root->addSubview(viewPresets_);
  root->addSubview(viewAdvanced_);
  setView(std::move(root));
}

void KOVSettingView::viewDidLoad() {
  KOVZELLogViewController::viewDidLoad();
  auto& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(this, [this](const plat::Notification&) { orientationChanged(); },
                     plat::kDeviceOrientationDidChangeNotification);
  navigationItem().setRightBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, [this] { doDone(); }));
  if (auto* nav = navigationController()) nav->navigationBar().setBarStyle(plat::BarStyle::Default);

  std::vector<std::optional<std::string>> titles;
  std::vector<KOVDataSourceRows> rows;
  for (const plat::Value& section : PListUtils::getSettingsOfPresets().arrayValue()) {
    // The list is empty on the first pass alone, so the first section gets the caption and later
    // ones an empty title.
    titles.push_back(titles.empty() ? "Optimized for" : "");
    rows.push_back(KOVDataSource::rowsOf(section));
  }
  // Kept in a member because the table is given a bare pointer below; a local data source would be
  // gone after this method.
  presetsSource_ = std::make_shared<KOVDataSource>(
      KOVDataSource::getSections(titles, rows),
      [this](plat::UITableView& t, const std::any& item, const plat::IndexPath& p) { return presetsCell(t, item, p); });
  presetsTable_->setDataSource(presetsSource_.get());
  presetsTable_->setDelegate(this);

  // The lists are reused for the second table. Without clearing them it would begin with the
  // sections of the presets table.
  titles.clear();
  rows.clear();
  for (const plat::Value& section : PListUtils::getSettings().arrayValue()) {
    titles.push_back("");
    rows.push_back(KOVDataSource::rowsOf(section));
  }
  settingSource_ = std::make_shared<KOVDataSource>(
      KOVDataSource::getSections(titles, rows),
      [this](plat::UITableView& t, const std::any& item, const plat::IndexPath& p) { return settingCell(t, item, p); });
  settingTable_->setDataSource(settingSource_.get());
  settingTable_->setDelegate(this);

  seg_->addTarget(
      this, [this](plat::UIControl& c) { segValueChanged(static_cast<plat::UISegmentedControl&>(c)); },
      plat::kControlEventValueChanged);
  seg_->setBackgroundColor(plat::Color::clear());
  // Stays hidden until addSegment has placed it in the bar.
  seg_->setHidden(true);
  const int64_t segment = storedSegment();
  // A starting state only; showStoredFace settles the face again when the page is about to appear.
  viewPresets_->setAlpha(segment == 0 ? 1 : 0);
  viewAdvanced_->setAlpha(segment == 1 ? 1 : 0);
  center.addObserver(this, [this](const plat::Notification&) { audioInputChanged(); }, kEvAudioInputChanged);
}

std::shared_ptr<plat::UITableViewCell> KOVSettingView::presetsCell(plat::UITableView& table, const std::any& item,
                                                                   const plat::IndexPath& path) {
  const std::shared_ptr<plat::UITableViewCell> cell = KOVSettingsLook::subtitleCell(table, "CellPresets");
  plat::UITableViewCell& c = *cell;
  c.setAccessoryType(plat::TableViewCellAccessory::DisclosureIndicator);
  c.textLabel().setFont(KOVSettingsLook::font(17));
  // Cleared before the branch, so that a reused cell cannot carry a preset's subtitle into another
  // section.
  c.detailTextLabel().setText("");
  if (path.section == 0) {
    // An empty result means there is no preset to name, and the row reads "Custom" with no
    // subtitle.
    const std::optional<MusicalData> preset = MusicalData::getSelectedPreset();
    c.textLabel().setText(preset ? preset->title() : "Custom");
    c.detailTextLabel().setText(preset ? preset->subTitle() : "");
    c.detailTextLabel().setTextColor(KOVSettingsLook::kDetailGrey);
    c.detailTextLabel().setBackgroundColor(plat::Color::clear());
  } else {
    c.textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
  }
  return cell;
}

// Section and row numbers here follow the order of PListUtils::getSettings. settingCell and
// advancedPage rely on the same numbers, so a row that is added or moved there has to be matched
// in all three.
std::string KOVSettingView::detailText(const plat::IndexPath& path) {
  KOVSettings& s = KOVSettings::defaultSettings();
  switch (path.section) {
    case 0: return PListUtils::getTilesAtIndex(s.ipTiles()).stringValue();
    case 1:
      if (path.row == 0) {
        char a4[32];
        std::snprintf(a4, sizeof a4, "%3.1f", double(s.a4()));
        return a4;
      }
      if (path.row == 1) return PListUtils::getTemperamentsName();
      if (path.row == 2) {
        // A transposition beyond the pages' range (a downloaded preset may
        // carry any number) names no note.
        const int64_t t = s.transpose();
        if (t < kSettingsMinTranspose || t > kSettingsMaxTranspose) return "";
        // Shifts the transposition to an index that starts at 0: -6 becomes 0, and 0 becomes 6.
        // The range test comes first and works on 64 bits, so a huge number cannot be narrowed
        // into a valid index.
        return PListUtils::getTransString(int32_t(t + 6)).value_or("");
      }
      return "";
    case 2:
      if (path.row == 0) return PListUtils::getNotationAtIndex(s.ipNotation()).stringValue();
      if (path.row == 1) {
        const int64_t step = s.needleDamper();
        // Steps other than 0 and 1 read as "High".
        return step == 0 ? "Low" : step == 1 ? "Median" : "High";
      }
      return "";
    case 3:
      // Likewise a wave form beyond the table shows nothing.
      return PListUtils::getWaveName(s.waveForm());
    case kInputSection:
      if (path.row == 0) {
        // Without a current port the detail stays empty.
        const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
        return current ? current->name : std::string();
      }
      return "";
    default: return "";
  }
}

std::shared_ptr<plat::UITableViewCell> KOVSettingView::settingCell(plat::UITableView& table, const std::any& item,
                                                                   const plat::IndexPath& path) {
  const std::shared_ptr<plat::UITableViewCell> cell = KOVSettingsLook::subtitleCell(table, "Cell");
  plat::UITableViewCell& c = *cell;
  c.textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
  c.textLabel().setFont(KOVSettingsLook::font(17));
  c.detailTextLabel().setText(detailText(path));
  c.detailTextLabel().setFont(KOVSettingsLook::font(13));
  c.detailTextLabel().setTextColor(KOVSettingsLook::kDetailGrey);
  std::shared_ptr<plat::UISwitch> toggle;
  // The input section's first row opens a page, while the rows after it carry the speaker switch
  // instead.
  if (path.section == kInputSection && path.row >= 1) {
    toggle = makeSwitch(KOVAudioSessionUtils::sharedUtils().forceOutputToSpeaker(), &KOVSettingView::switchChanged);
  } else if (path.section == kDisplaySection && path.row <= 1) {
    KOVSettings& s = KOVSettings::defaultSettings();
    toggle = path.row == 0 ? makeSwitch(s.showFreq(), &KOVSettingView::updateFreqSwitch)
                           : makeSwitch(s.showCent(), &KOVSettingView::updateCentSwitch);
  }
  // Both branches set the view and the type, because a reused cell may still hold the switch, or
  // the arrow, of the row it showed before.
  if (toggle) {
    c.setAccessoryView(toggle);
    c.setAccessoryType(plat::TableViewCellAccessory::None);
  } else {
    c.setAccessoryView(nullptr);
    c.setAccessoryType(plat::TableViewCellAccessory::DisclosureIndicator);
  }
  return cell;
}

// Makes a new switch for each call, starting from the stored value. The value is set before the
// target is attached, so setting it cannot run the action. The cast in the lambda holds because
// the target is attached to this UISwitch alone.
std::shared_ptr<plat::UISwitch> KOVSettingView::makeSwitch(bool on, void (KOVSettingView::*action)(plat::UISwitch&)) {
  auto toggle = std::make_shared<plat::UISwitch>();
  toggle->setOn(on);
  toggle->addTarget(
      this, [this, action](plat::UIControl& c) { (this->*action)(static_cast<plat::UISwitch&>(c)); },
      plat::kControlEventValueChanged);
  return toggle;
}

// A selected preset with tag 1 gets a taller card, and so does nothing else. On a phone the result
// also depends on the view's shape: 568 by 320 gives kPromotedCardHeight, 320 by 568 gives
// kPromotedPortraitPhoneHeight. The presets table therefore has to be reloaded after a rotation.
double KOVSettingView::getHeightOfSectionPreset() {
  const std::optional<MusicalData> preset = MusicalData::getSelectedPreset();
  if (!preset || preset->tag() != 1) return kCardHeight;
  const plat::CGRect b = view()->bounds();
  const bool landscape = b.width() > b.height();
  if (BaseUtils::isPad() || landscape) return kPromotedCardHeight;
  return kPromotedPortraitPhoneHeight;
}

double KOVSettingView::heightForFooterInSection(plat::UITableView& table, int64_t section) {
  // The space reserved here and the card's frame in viewForFooterInSection come from the same
  // method, so they agree as long as both keep calling it.
  if (&table == presetsTable_.get() && section == 0) return getHeightOfSectionPreset();
  return kFooterHeight;
}

std::shared_ptr<plat::UIView> KOVSettingView::viewForFooterInSection(plat::UITableView& table, int64_t section) {
  // Other footers are plain gaps of kFooterHeight without a view.
  if (&table != presetsTable_.get() || section != 0) return nullptr;
  // A new card each time: it reads the settings once, when made.
  return std::make_shared<KOVPresetView>(plat::CGRect{0, 0, table.bounds().width(), getHeightOfSectionPreset()});
}

// Switches the face at once, without fading. The reload picks up settings that were changed on a
// pushed page while this one was covered.
void KOVSettingView::showStoredFace(int64_t segment) {
  if (segment == 0) {
    presetsTable_->reloadData();
    viewAdvanced_->setAlpha(0);
    viewPresets_->setAlpha(1);
  } else {
    settingTable_->reloadData();
    view()->bringSubviewToFront(viewAdvanced_.get());
    viewPresets_->setAlpha(0);
    viewAdvanced_->setAlpha(1);
  }
}

// Runs twice for one appearance, from viewWillAppear and viewDidAppear, so its steps must bear
// repeating. Adding the control again does not duplicate it, and the second pass centres it on the
// bar's frame as it stands after the transition.
void KOVSettingView::addSegment() {
  if (plat::UINavigationController* nav = navigationController()) {
    const plat::CGRect bar = nav->navigationBar().frame();
    // The bar's frame is in the coordinates of the container's view, which is also the control's
    // parent, so the centre needs no conversion.
    seg_->setCenter({bar.midX(), bar.midY()});
    nav->view()->addSubview(seg_);
  }
  const int64_t segment = storedSegment();
  seg_->setSelectedSegmentIndex(segment);
  showStoredFace(segment);
  // The completion holds the control through its own shared pointer, so it does not depend on the
  // page still being there.
  plat::UIView::animateWithDuration(kSegmentFade, [this] { seg_->setAlpha(1); },
                                    [seg = seg_](bool) { seg->setHidden(false); });
}

// Fades from one face to the other, the old one in half the time: a duration of 0.5 takes it out
// in 0.25 while the new one comes in over the full 0.5. The index is read from the control,
// because segValueChanged stores it only afterwards.
void KOVSettingView::showTable(double duration) {
  if (seg_->selectedSegmentIndex() == 0) {
    presetsTable_->reloadData();
    plat::UIView::animateWithDuration(duration / 2, [this] { viewAdvanced_->setAlpha(0); });
    plat::UIView::animateWithDuration(duration, [this] { viewPresets_->setAlpha(1); });
  } else {
    settingTable_->reloadData();
    view()->bringSubviewToFront(viewAdvanced_.get());
    plat::UIView::animateWithDuration(duration / 2, [this] { viewPresets_->setAlpha(0); });
    plat::UIView::animateWithDuration(duration, [this] { viewAdvanced_->setAlpha(1); });
  }
}

void KOVSettingView::viewWillAppear(bool animated) {
  KOVZELLogViewController::viewWillAppear(animated);
  // Lets doDone work again when the same page is shown a second time.
  closing_ = false;
  addSegment();
}

void KOVSettingView::viewDidAppear(bool animated) {
  KOVZELLogViewController::viewDidAppear(animated);
  addSegment();
}

void KOVSettingView::viewWillDisappear(bool animated) {
  KOVZELLogViewController::viewWillDisappear(animated);
  // The control belongs to the container's view, so it would otherwise stay above the page that
  // covers this one.
  plat::UIView::animateWithDuration(kSegmentFade, [this] { seg_->setAlpha(0); },
                                    [seg = seg_](bool) { seg->setHidden(true); });
}

void KOVSettingView::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELLogViewController::willRotateToInterfaceOrientation(to, duration);
  const plat::CGRect b = view()->bounds();
  // The bounds are still those from before the turn. The old height becomes the new width, so half
  // of it is the new centre: 320 by 568 in portrait puts the control at x 284, y 16; turning back
  // from 568 by 320 puts it at x 160, y 22.
  const bool portraitNow = b.height() >= b.width();
  seg_->setCenter({b.height() / 2, portraitNow ? 16.0 : 22.0});
}

void KOVSettingView::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  KOVZELLogViewController::didRotateFromInterfaceOrientation(from);
  // The card's width and height both depend on the new bounds, so its footer must be asked for
  // again.
  presetsTable_->reloadData();
}

// The input row shows the current port's name, which is read while its cell is made.
void KOVSettingView::audioInputChanged() { settingTable_->reloadData(); }

void KOVSettingView::orientationChanged() { presetsTable_->reloadData(); }

// --- Actions ----------------------------------------------------------------

void KOVSettingView::hideSegment() {
  plat::UIView::animateWithDuration(kSegmentFadeOnTap, [this] { seg_->setAlpha(0); },
                                    [seg = seg_](bool) { seg->setHidden(true); });
}

// Returns null for rows without a page, and didSelectRowAtIndexPath then leaves the screen as it
// is.
std::shared_ptr<plat::UIViewController> KOVSettingView::advancedPage(const plat::IndexPath& path) {
  // The input section's second row is the output page, its others the
  // input page.
  switch (path.section) {
    case 0: return std::make_shared<KOVTileSettingView>();
    case 1:
      if (path.row == 0) return std::make_shared<KOVCalibView>(tuner_);
      if (path.row == 1) return std::make_shared<KOVTempSelView>();
      return path.row == 2 ? std::make_shared<KOVTransSelView>() : nullptr;
    case 2:
      if (path.row == 0) return std::make_shared<KOVNotationView>();
      if (path.row == 1) {
        // The damping page takes a reference, so a missing tuner_ is replaced by the shared one;
        // the calibration page above is handed tuner_ as it is.
        return std::make_shared<KOVDamperViewController>(tuner_ ? *tuner_ : KOVTunerUtils::sharedTunerUtils());
      }
      return nullptr;
    case 3: return std::make_shared<KOVWaveSelView>();
    case kInputSection: return std::make_shared<KOVInputViewController>(path.row == 1);
    default: return nullptr;
  }
}

void KOVSettingView::didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) {
  table.deselectRowAtIndexPath(path, true);
  // Both tables use this page as their delegate, and the same path means different things in them:
  // section 1, row 2 opens the feedback form from the presets table but the transposition page
  // from the advanced one.
  const bool presets = &table == presetsTable_.get();
  if (path.section == (presets ? 1 : kInformationSection)) return showInstructions(path.row);
  std::shared_ptr<plat::UIViewController> page;
  if (presets) {
    if (path.section == 0) page = std::make_shared<KOVPresetsViewController>();
  } else {
    page = advancedPage(path);
  }
  // A row that opens nothing leaves the segment control in place: nothing
  // would bring it back until the page comes on screen again.
  if (!page) return;
  hideSegment();
  if (plat::UINavigationController* nav = navigationController()) nav->pushViewController(page, true);
}

// Handles the information rows for both tables. Pages are presented from the navigation container,
// or from this page when there is none. Rows above 3 or below 0 do nothing.
void KOVSettingView::showInstructions(int64_t row) {
  if (row == 1) {
    plat::UIViewController* flow = navigationController();
    KOVSocialUtils::sharedSocialUtils().doShowFAQs(flow ? flow : this);
    return;
  }
  if (row == 2) {
    hideSegment();
    KOVAnalyze::logEvent("Feedback_Click");
    auto form = KOVFeedbackViewController::viewController();
    form->setAdditionalTags(DUDIzi::sharedDUDIzi().FeedbackTag());
    plat::UIViewController* flow = navigationController();
    (flow ? *flow : static_cast<plat::UIViewController&>(*this)).presentViewController(form, true);
    return;
  }
  if (row == 3) {
    hideSegment();
    plat::UIViewController* flow = navigationController();
    (flow ? *flow : static_cast<plat::UIViewController&>(*this))
        .presentViewController(KOVAboutViewController2::kovAboutViewController(), true);
    return;
  }
  if (row != 0) return;
  // Closing comes first: the settings notifications go out and the dismissal is requested before
  // observers hear kOpenInstructions.
  doDone();
  plat::NotificationCenter::defaultCenter().post(kOpenInstructions);
}

void KOVSettingView::switchChanged(plat::UISwitch& sender) {
  // Goes to the audio session helper, from which settingCell also reads the switch's state, and
  // not to KOVSettings.
  KOVAudioSessionUtils::sharedUtils().setForceOutputToSpeaker(sender.isOn());
}

void KOVSettingView::segValueChanged(plat::UISegmentedControl& sender) {
  showTable(kFaceFade);
  // Without storing the index, the next addSegment would return to the face stored before.
  plat::UserDefaults::standardUserDefaults().setInteger(sender.selectedSegmentIndex(), kSettingSelectedSegmentIndexKey);
}

void KOVSettingView::updateFreqSwitch(plat::UISwitch& sender) { KOVSettings::defaultSettings().setShowFreq(sender.isOn()); }

void KOVSettingView::updateCentSwitch(plat::UISwitch& sender) { KOVSettings::defaultSettings().setShowCent(sender.isOn()); }

void KOVSettingView::doDone() {
  // A second tap on Done while the flow is closing would post the notifications and ask for the
  // dismissal again; viewWillAppear lifts the block.
  if (closing_) return;
  closing_ = true;
  const int64_t tile = KOVSettings::defaultSettings().tilesIndex();
  auto& center = plat::NotificationCenter::defaultCenter();
  // The stored tile index picks the event from the table. An index outside it, such as -1, posts
  // no tile event, but the remaining notifications and the dismissal still follow.
  if (tile >= 0 && tile < int64_t(kOpenTileEvents.size())) center.post(kOpenTileEvents[static_cast<size_t>(tile)]);
  center.post(kSettingChanged);
  if (BaseUtils::isPad()) center.post(kTuningReloadView);
  plat::UIViewController* flow = navigationController();
  (flow ? *flow : static_cast<plat::UIViewController&>(*this)).dismissViewController(true);
}
