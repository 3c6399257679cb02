/*
 * Presents the settings flow over a plain screen and drives it with touches, running the virtual
 * clock after each action so that its effects have happened when the helper returns. Set-up lends
 * fixture members to process-wide owners: the log handler, the analytics clients and the settings
 * model. Clean-up takes them back after the views are gone. Page helpers go through flow(), which
 * finds the presented controller even when openFlow() did not create it.
 */
#include "SettingsFlow.h"

#include <cstdlib>

#include "app/KOVSettings.h"
#include "foundation/Json.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "services/KOVAnalyticsClients.h"
#include "ui/UINavigationController.h"

void SettingsFlowTest::SetUp() {
  AppViewTest::SetUp();
  // The handler captures this fixture, so afterSettling() must remove it before the fixture dies.
  plat::setSystemLogHandler([this](std::string_view line) { log.emplace_back(line); });
  KOVAnalyticsClients::install(&analytics_, &analytics_);
  plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
  tuner_ = std::make_unique<KOVTunerUtils>(tuning_, detector_, meter_);
  settings().setA4(440);
  settings().setTunerSettings(&tuning_);
  window_ = phoneWindow();
  mainScreen_ = std::make_shared<plat::UIViewController>();
  window_->setRootViewController(mainScreen_);
}

void SettingsFlowTest::afterSettling() {
  // Dismissed without animation, then every view reference is dropped and the loop runs once more,
  // so work still queued by the views finishes while the tuner and its settings exist. Only then
  // are they detached.
  if (mainScreen_->presentedViewController()) mainScreen_->dismissViewController(false);
  nav_.reset();
  window_.reset();
  mainScreen_.reset();
  run(1);
  settings().setTunerSettings(nullptr);
  tuner_.reset();
  KOVAnalyticsClients::install(nullptr, nullptr);
  plat::setSystemLogHandler(nullptr);
}

KOVSettings& SettingsFlowTest::settings() { return KOVSettings::defaultSettings(); }

void SettingsFlowTest::openFlow() {
  nav_ = std::make_shared<KOVSettingNavView>();
  nav_->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  mainScreen_->presentViewController(nav_, true);
  nav_->settingView().setTuner(tuner_.get());
  run(1);
}

KOVSettingNavView& SettingsFlowTest::flow() {
  if (nav_) return *nav_;
  auto* shown = dynamic_cast<KOVSettingNavView*>(mainScreen_->presentedViewController());
  if (shown == nullptr) std::abort();  // no flow to act on: a test's mistake
  return *shown;
}

void SettingsFlowTest::back() {
  plat::UIBarButton* button = nav().navigationBar().backButton();
  ASSERT_NE(button, nullptr) << "no back button";
  tapView(*button);
  run(1);
}

void SettingsFlowTest::tapDone() {
  plat::UIBarButton* done = nav().navigationBar().rightButton();
  ASSERT_NE(done, nullptr);
  tapView(*done);
  run(1);
}

// Call before openFlow(), since the flow takes its face from the stored defaults.
void SettingsFlowTest::showAdvancedFace() { defaults().setInteger(1, kSettingSelectedSegmentIndexKey); }

std::shared_ptr<plat::UITableViewCell> SettingsFlowTest::cell(plat::UITableView& table, plat::IndexPath path) {
  window_->layoutIfNeeded();  // a reloaded table measures its rows first
  const plat::CGRect r = table.rectForRowAtIndexPath(path);
  EXPECT_FALSE(r.isEmpty()) << "no row " << path.section << "," << path.row;
  // Row and offset are both in content coordinates. With offset 100 and height 400, a row from 480
  // to 524 ends beyond 500 and is scrolled to; one from 120 to 164 is left in place.
  if (r.minY() < table.contentOffset().y || r.maxY() > table.contentOffset().y + table.bounds().height()) {
    table.scrollToRowAtIndexPath(path, false);
  }
  // Scrolling can change which rows have cells, so the layout is brought up to date before the
  // cell is asked for. The result may still be null, which tapRow() checks.
  window_->layoutIfNeeded();
  table.layoutIfNeeded();
  auto c = table.cellForRowAtIndexPath(path);
  if (c) c->layoutIfNeeded();
  return c;
}

void SettingsFlowTest::tapRow(plat::UITableView& table, plat::IndexPath path) {
  auto c = cell(table, path);
  ASSERT_NE(c, nullptr);
  tapView(*c);
}

void SettingsFlowTest::tapView(plat::UIView& view, plat::CGPoint inView) {
  window_->layoutIfNeeded();
  // Touches are delivered in window coordinates, so the point is converted after layout has fixed
  // the view's place.
  const plat::CGPoint p = view.convertPointToView(inView, window_.get());
  tap(*window_, p);
  run(0.5);
}

void SettingsFlowTest::tapView(plat::UIView& view) { tapView(view, {view.bounds().midX(), view.bounds().midY()}); }

std::vector<std::string> SettingsFlowTest::events() const {
  std::vector<std::string> out;
  for (const auto& c : analytics_.calls()) {
    // rfind with position 0 is a prefix test, so any call starting with "logEvent" passes,
    // whatever follows.
    if (c.client != "Zephra" || c.call.rfind("logEvent", 0) != 0) continue;
    out.push_back(c.argument.isNull() ? c.name : c.name + " " + plat::toJson(c.argument));
  }
  return out;
}
