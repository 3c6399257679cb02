/*
 * Presents a page over a home page in a window, dismisses it, and compares the analytics calls
 * recorded on the way with the expected list, in order. It does so once with nothing chosen on the
 * page and once with a choice to report.
 */
#include "app/KOVZELLogViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
#include "ui/UIWindow.h"

namespace {

// Lets each case decide what the page reports when it is left.
struct Page : KOVZELLogViewController {
  plat::Value choice;
  plat::Value getLogEventDict() override { return choice; }
};

// What the second client, which sees every page's begin and end, was told.
std::vector<std::string> recorded(const KOVRecordingAnalytics& clients) {
  std::vector<std::string> out;
  for (auto& r : clients.calls()) {
    if (r.client != "Orivo") continue;
    // One line per call, with the argument added only if there is one, as in "event:label:
    // Presets_Selected 3".
    out.push_back(r.call + " " + r.name + (r.argument.isNull() ? "" : " " + r.argument.stringValue()));
  }
  return out;
}

TEST(KOVZELLogViewControllerTest, EachVisitLogsThePageViewAndItsEvents) {
  KOVRecordingAnalytics clients;
  KOVAnalyticsClients::install(&clients, &clients);
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  auto home = std::make_shared<Page>();
  home->setPageName("HomePage");
  window->setRootViewController(home);
  auto presets = std::make_shared<Page>();
  presets->setPageName("Presets");

  struct Case {
    plat::Value choice;
    std::vector<std::string> logged;
  };
  const plat::Value picked(plat::Value::Dictionary{{"Presets", 3}});
  for (const Case& c :
       {Case{{},
             {"endLogPageView: HomePage", "beginLogPageView: Presets", "event: Presets_Enter",
              "endLogPageView: Presets", "beginLogPageView: HomePage", "event: HomePage_Enter"}},
        Case{picked,
             {"endLogPageView: HomePage", "beginLogPageView: Presets", "event: Presets_Enter",
              "endLogPageView: Presets", "event:label: Presets_Selected 3", "beginLogPageView: HomePage",
              "event: HomePage_Enter"}}}) {
    presets->choice = c.choice;
    // Drops what the home page's first appearance or the case before has logged.
    clients.clear();
    home->presentViewController(presets, false);
    home->dismissViewController(false);
    EXPECT_EQ(recorded(clients), c.logged);
  }
  auto events = clients.calls();
  auto selected = std::find_if(events.begin(), events.end(),
                               [](auto& r) { return r.client == "Zephra" && r.name == "Presets_Selected"; });
  ASSERT_NE(selected, events.end());
  // This client gets the whole dictionary, where the other gets only the value 3 as a label.
  EXPECT_EQ(selected->argument, picked);
  // The recorder is a local variable, so the clients must let go of it before the test returns.
  KOVAnalyticsClients::install(nullptr, nullptr);
}

}  // namespace
