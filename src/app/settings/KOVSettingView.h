#pragma once
// The root page of the settings flow, with two faces switched by a
// two-segment control floating over the flow's navigation bar: the presets
// face (the preset equal to the current settings, a card summing the
// settings up, the information rows) and the advanced face (one row per
// setting, its value as detail). The chosen face is kept under
// "settingSelectedSegmentIndex" and survives restarts.
//
// Every time the page comes on screen the visible face's table is built
// again from the settings model, so values changed on a pushed page show
// on return.
//
// The pages store their choices at once; Done only announces them to the
// main screen (the chosen tile's notification, kSettingChanged, on a tablet
// kTuningReloadView, in that order) and closes the flow. A row whose page
// this program does not have yet does nothing when tapped.

#include <memory>

#include "app/KOVZELLogViewController.h"
#include "app/settings/KOVDataSource.h"
#include "ui/UISegmentedControl.h"
#include "ui/UISwitch.h"
#include "ui/UITableView.h"

class KOVTunerUtils;

inline constexpr const char* kSettingSelectedSegmentIndexKey = "settingSelectedSegmentIndex";

class KOVSettingView final : public KOVZELLogViewController, public plat::UITableViewDelegate {
 public:
  // The footer of the presets face's first section: the card's height.
  static constexpr double kCardHeight = 140, kPromotedCardHeight = 300, kPromotedPortraitPhoneHeight = 320;
  static constexpr double kFooterHeight = 20;
  // Advanced sections with a role of their own: the speaker switch sits in
  // the input section, the show-frequency and show-cents switches in the
  // display section.
  static constexpr int64_t kInputSection = 4, kInformationSection = 5, kDisplaySection = 6;


  KOVSettingView();
  ~KOVSettingView() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

  // Puts the segment control over the container's bar, shows the stored
  // face, and fades the control in.
  void addSegment();
  // Shows the face of the selected segment, fading over `duration` s.
  void showTable(double duration);
  double getHeightOfSectionPreset();
  void audioInputChanged();
  void orientationChanged();

  // The detail text of an advanced row (empty for rows without one).
  static std::string detailText(const plat::IndexPath& path);

  // The screen's actions.
  void didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) override;
  // Information row r: 0 closes the flow and asks for the instructions.
  void showInstructions(int64_t row);
  void switchChanged(plat::UISwitch& sender);
  void segValueChanged(plat::UISegmentedControl& sender);
  void updateFreqSwitch(plat::UISwitch& sender);
  void updateCentSwitch(plat::UISwitch& sender);
  void doDone();

  // The tuner whose filters the needle-damping page sets; the program's
  // shared tuner when none is given.
  void setTuner(KOVTunerUtils* tuner) { tuner_ = tuner; }

  plat::UIView& viewPresets() { return view(), *viewPresets_; }
  plat::UIView& viewAdvanced() { return view(), *viewAdvanced_; }
  plat::UITableView& presetsTable() { return view(), *presetsTable_; }
  plat::UITableView& settingTable() { return view(), *settingTable_; }
  plat::UISegmentedControl& seg() { return view(), *seg_; }

  double heightForFooterInSection(plat::UITableView& table, int64_t section) override;
  std::shared_ptr<plat::UIView> viewForFooterInSection(plat::UITableView& table, int64_t section) override;

 private:
  std::shared_ptr<plat::UITableViewCell> presetsCell(plat::UITableView& table, const std::any& item,
                                                     const plat::IndexPath& path);
  std::shared_ptr<plat::UITableViewCell> settingCell(plat::UITableView& table, const std::any& item,
                                                     const plat::IndexPath& path);
  void showStoredFace(int64_t segment);
  // The page a row of the advanced face opens; null when there is none.
  std::shared_ptr<plat::UIViewController> advancedPage(const plat::IndexPath& path);
  std::shared_ptr<plat::UISwitch> makeSwitch(bool on, void (KOVSettingView::*action)(plat::UISwitch&));
  void hideSegment();

  std::shared_ptr<plat::UIView> viewPresets_, viewAdvanced_;
  std::shared_ptr<plat::UITableView> presetsTable_, settingTable_;
  std::shared_ptr<plat::UISegmentedControl> seg_;
  // Tables do not own their data sources.
  std::shared_ptr<KOVDataSource> presetsSource_, settingSource_;
  KOVTunerUtils* tuner_ = nullptr;
  // Set by Done until the page comes on screen again: a second tap while the
  // flow slides away announces nothing twice.
  bool closing_ = false;
};
