#include "app/KOVZELLogViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/KOVAnalyze.h"
#include "ui/UIWindow.h"

namespace {

struct Page : KOVZELLogViewController {
  plat::Value choice;
  plat::Value getLogEventDict() override { return choice; }
};

std::vector<std::string> recorded() {
  std::vector<std::string> out;
  for (auto& r : KOVAnalyze::recordedEvents()) {
    const char* kind = r.kind == KOVAnalyze::Kind::BeginPageView ? "begin "
                       : r.kind == KOVAnalyze::Kind::EndPageView ? "end "
                                                                  : "event ";
    out.push_back(kind + r.name + (r.parameters.isNull() ? "" : " +parameters"));
  }
  return out;
}

TEST(KOVZELLogViewControllerTest, EachVisitLogsThePageViewAndItsEvents) {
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
       {Case{{}, {"end HomePage", "begin Presets", "event Presets_Enter", "end Presets", "begin HomePage",
                  "event HomePage_Enter"}},
        Case{picked, {"end HomePage", "begin Presets", "event Presets_Enter", "end Presets",
                      "event Presets_Selected +parameters", "begin HomePage", "event HomePage_Enter"}}}) {
    presets->choice = c.choice;
    KOVAnalyze::clearRecordedEvents();
    home->presentViewController(presets, false);
    home->dismissViewController(false);
    EXPECT_EQ(recorded(), c.logged);
  }
  auto events = KOVAnalyze::recordedEvents();
  auto selected = std::find_if(events.begin(), events.end(), [](auto& r) { return r.name == "Presets_Selected"; });
  ASSERT_NE(selected, events.end());
  EXPECT_EQ(selected->parameters, picked);
}

}  // namespace
