#pragma once
// A fixture for the settings flow: the AppTest home and bundle, the virtual
// clock, recording analytics, a tuner of its own (settings, fake detector)
// that the settings model keeps in step, and the flow presented in a
// headless 320 x 480 window over a plain main screen. Taps are touches at
// the positions of rows, segments and buttons.

#include <memory>
#include <string>
#include <vector>

#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "foundation/IndexPath.h"
#include "services/KOVRecordingAnalytics.h"
#include "AppTest.h"
#include "TunerFakes.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UITableView.h"
#include "ui/UIWindow.h"

class KOVSettings;

class SettingsFlowTest : public AppViewTest {
 protected:
  SettingsFlowTest() { settleSeconds = 10; }
  void SetUp() override;
  void afterSettling() override;

  static KOVSettings& settings();
  // Presents the flow (the stored face shows) and lets it settle.
  void openFlow();
  KOVSettingView& root() { return flow().settingView(); }
  plat::UINavigationController& nav() { return flow(); }
  // The flow openFlow presented, else the one the main screen presents.
  KOVSettingNavView& flow();
  // Pushes a page and lets it settle and lay out; answers it.
  template <class Page>
  std::shared_ptr<Page> push(std::shared_ptr<Page> page) {
    nav_->pushViewController(page, true);
    run(1);
    window_->layoutIfNeeded();
    return page;
  }
  // The back button of the bar, as a finger presses it.
  void back();
  // Done, on the right of the bar, as a finger presses it.
  void tapDone();
  // Makes the flow open on its advanced face.
  static void showAdvancedFace();

  // A finger taps the row (scrolled into sight first), a point in a view,
  // or a view's middle.
  void tapRow(plat::UITableView& table, plat::IndexPath path);
  void tapView(plat::UIView& view, plat::CGPoint inView);
  void tapView(plat::UIView& view);
  // The cell of a row, laid out (scrolled into sight first).
  std::shared_ptr<plat::UITableViewCell> cell(plat::UITableView& table, plat::IndexPath path);
  // Events the first client recorded, "name" or "name {params}".
  std::vector<std::string> events() const;
  // Lines written to the system log.
  std::vector<std::string> log;

  KOVRecordingAnalytics analytics_;
  KOVTempGenerator generator_;
  KOVTunerSettings tuning_{generator_};
  FakeDetector detector_;
  FixedMeter meter_{-120, -120};  // quiet
  std::unique_ptr<KOVTunerUtils> tuner_;
  std::shared_ptr<plat::UIWindow> window_;
  std::shared_ptr<plat::UIViewController> mainScreen_;
  std::shared_ptr<KOVSettingNavView> nav_;
};
