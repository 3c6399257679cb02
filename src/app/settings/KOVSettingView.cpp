#include "app/settings/KOVSettingView.h"

#include <cstdio>

#include "app/KOVAudioSessionUtils.h"
#include "app/KOVSettings.h"
#include "app/MusicalData.h"
#include "app/PListUtils.h"
#include "app/settings/KOVPresetView.h"
#include "app/settings/KOVSettingsLook.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/UIDevice.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/UISwitch.h"

namespace {

constexpr double kSegmentFade = 0.3;
// The advanced face's input section.
constexpr int64_t kInputSection = 4;

int64_t storedSegment() {
  return plat::UserDefaults::standardUserDefaults().integerForKey(kSettingSelectedSegmentIndexKey);
}

plat::UITableViewCell& subtitleCell(std::shared_ptr<plat::UITableViewCell>& cell, plat::UITableView& table,
                                    const char* identifier) {
  cell = table.dequeueReusableCell(identifier);
  if (!cell) cell = std::make_shared<plat::UITableViewCell>(plat::TableViewCellStyle::Subtitle, identifier);
  return *cell;
}

}  // namespace

KOVSettingView::KOVSettingView() : KOVZELLogViewController("KOVSettingView") { setPageName("SettingPage"); }

KOVSettingView::~KOVSettingView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVSettingView::loadView() {
  viewPresets_ = std::make_shared<plat::UIView>();
  viewAdvanced_ = std::make_shared<plat::UIView>();
  presetsTable_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  settingTable_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  viewPresets_->addSubview(presetsTable_);
  viewAdvanced_->addSubview(settingTable_);
  seg_ = std::make_shared<plat::UISegmentedControl>(std::vector<std::string>{"Presets", "Advanced"},
                                                    plat::CGRect{0, 0, 180, 29});
  auto root = KOVSettingsLook::makePageView([this](const plat::CGRect& b) {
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
  // Closing the flow from Done comes with the screen's actions.
  navigationItem().setRightBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, std::function<void()>{}));
  if (auto* nav = navigationController()) nav->navigationBar().setBarStyle(plat::BarStyle::Default);

  std::vector<std::optional<std::string>> titles;
  std::vector<KOVDataSourceRows> rows;
  for (const plat::Value& section : PListUtils::getSettingsOfPresets().arrayValue()) {
    titles.push_back(titles.empty() ? "Optimized for" : "");
    rows.push_back(KOVDataSource::rowsOf(section));
  }
  presetsSource_ = std::make_shared<KOVDataSource>(
      KOVDataSource::getSections(titles, rows),
      [this](plat::UITableView& t, const std::any& item, const plat::IndexPath& p) { return presetsCell(t, item, p); });
  presetsTable_->setDataSource(presetsSource_.get());
  presetsTable_->setDelegate(this);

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

  seg_->setBackgroundColor(plat::Color::clear());
  seg_->setHidden(true);
  const int64_t segment = storedSegment();
  viewPresets_->setAlpha(segment == 0 ? 1 : 0);
  viewAdvanced_->setAlpha(segment == 1 ? 1 : 0);
  center.addObserver(this, [this](const plat::Notification&) { audioInputChanged(); }, kEvAudioInputChanged);
}

std::shared_ptr<plat::UITableViewCell> KOVSettingView::presetsCell(plat::UITableView& table, const std::any& item,
                                                                   const plat::IndexPath& path) {
  std::shared_ptr<plat::UITableViewCell> cell;
  plat::UITableViewCell& c = subtitleCell(cell, table, "CellPresets");
  c.setAccessoryType(plat::TableViewCellAccessory::DisclosureIndicator);
  c.textLabel().setFont(KOVSettingsLook::font(17));
  c.detailTextLabel().setText("");
  if (path.section == 0) {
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
        return PListUtils::getTransString(int32_t(t + 6)).value_or("");
      }
      return "";
    case 2:
      if (path.row == 0) return PListUtils::getNotationAtIndex(s.ipNotation()).stringValue();
      if (path.row == 1) {
        const int64_t step = s.needleDamper();
        return step == 0 ? "Low" : step == 1 ? "Median" : "High";
      }
      return "";
    case 3: {
      // Likewise a wave form beyond the table shows nothing.
      const int64_t wave = s.waveForm();
      return wave >= 0 ? PListUtils::getWaves()[size_t(wave)].stringValue() : std::string();
    }
    case kInputSection:
      if (path.row == 0) {
        const plat::AudioSessionRoute route = plat::AudioSession::shared().currentRoute();
        return route.inputs.empty() ? std::string() : route.inputs.front().name;
      }
      return "";
    default: return "";
  }
}

std::shared_ptr<plat::UITableViewCell> KOVSettingView::settingCell(plat::UITableView& table, const std::any& item,
                                                                   const plat::IndexPath& path) {
  std::shared_ptr<plat::UITableViewCell> cell;
  plat::UITableViewCell& c = subtitleCell(cell, table, "Cell");
  c.textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
  c.textLabel().setFont(KOVSettingsLook::font(17));
  c.detailTextLabel().setText(detailText(path));
  c.detailTextLabel().setFont(KOVSettingsLook::font(13));
  c.detailTextLabel().setTextColor(KOVSettingsLook::kDetailGrey);
  if (path.section == kInputSection && path.row >= 1) {
    // The speaker switch; what it changes comes with the screen's actions.
    auto toSpeaker = std::make_shared<plat::UISwitch>();
    toSpeaker->setOn(KOVAudioSessionUtils::sharedUtils().forceOutputToSpeaker());
    c.setAccessoryView(toSpeaker);
    c.setAccessoryType(plat::TableViewCellAccessory::None);
  } else {
    c.setAccessoryView(nullptr);
    c.setAccessoryType(plat::TableViewCellAccessory::DisclosureIndicator);
  }
  return cell;
}

double KOVSettingView::getHeightOfSectionPreset() {
  const std::optional<MusicalData> preset = MusicalData::getSelectedPreset();
  if (!preset || preset->tag() != 1) return kCardHeight;
  const plat::CGRect b = view()->bounds();
  const bool landscape = b.width() > b.height();
  if (plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad || landscape) return kPromotedCardHeight;
  return kPromotedPortraitPhoneHeight;
}

double KOVSettingView::heightForFooterInSection(plat::UITableView& table, int64_t section) {
  if (&table == presetsTable_.get() && section == 0) return getHeightOfSectionPreset();
  return kFooterHeight;
}

std::shared_ptr<plat::UIView> KOVSettingView::viewForFooterInSection(plat::UITableView& table, int64_t section) {
  if (&table != presetsTable_.get() || section != 0) return nullptr;
  // A new card each time: it reads the settings once, when made.
  return std::make_shared<KOVPresetView>(plat::CGRect{0, 0, table.bounds().width(), getHeightOfSectionPreset()});
}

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

void KOVSettingView::addSegment() {
  if (plat::UINavigationController* nav = navigationController()) {
    const plat::CGRect bar = nav->navigationBar().frame();
    seg_->setCenter({bar.midX(), bar.midY()});
    nav->view()->addSubview(seg_);
  }
  const int64_t segment = storedSegment();
  seg_->setSelectedSegmentIndex(segment);
  showStoredFace(segment);
  plat::UIView::animateWithDuration(kSegmentFade, [this] { seg_->setAlpha(1); },
                                    [seg = seg_](bool) { seg->setHidden(false); });
}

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
  addSegment();
}

void KOVSettingView::viewDidAppear(bool animated) {
  KOVZELLogViewController::viewDidAppear(animated);
  addSegment();
}

void KOVSettingView::viewWillDisappear(bool animated) {
  KOVZELLogViewController::viewWillDisappear(animated);
  plat::UIView::animateWithDuration(kSegmentFade, [this] { seg_->setAlpha(0); },
                                    [seg = seg_](bool) { seg->setHidden(true); });
}

void KOVSettingView::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELLogViewController::willRotateToInterfaceOrientation(to, duration);
  const plat::CGRect b = view()->bounds();
  const bool portraitNow = b.height() >= b.width();
  seg_->setCenter({b.height() / 2, portraitNow ? 16.0 : 22.0});
}

void KOVSettingView::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  KOVZELLogViewController::didRotateFromInterfaceOrientation(from);
  presetsTable_->reloadData();
}

void KOVSettingView::audioInputChanged() { settingTable_->reloadData(); }

void KOVSettingView::orientationChanged() { presetsTable_->reloadData(); }
