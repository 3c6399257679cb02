/*
 * Gives each social test a key window and a recording analytics client, and reads back what was
 * logged and which alerts show. SetUp() installs the recorder, and TearDown() clears the screen
 * before removing it.
 */
#include "support/SocialFixture.h"

#include "foundation/RunLoop.h"
#include "services/KOVAnalyticsClients.h"
#include "services/social/KOVSocialUtils.h"
#include "ui/Alert.h"

namespace servicestest {

void SocialFixture::SetUp() {
  // One recorder fills both client places, so events() has to pick its calls out by client name.
  KOVAnalyticsClients::install(&analytics_, &analytics_);
  window_->setRootViewController(root_);
  window_->makeKeyWindow();
}

void SocialFixture::TearDown() {
  closeAlerts();
  if (root_->presentedViewController()) root_->dismissViewController(false);
  // The recorder is a member of the fixture and must not stay installed once the fixture is gone.
  // The run loop then turns briefly while the window and root controller still exist, so work left
  // over from the test does not run into the next one.
  KOVAnalyticsClients::install(nullptr, nullptr);
  plat::RunLoop::main().runFor(0.2);
}

KOVSocialUtils& SocialFixture::social() { return KOVSocialUtils::sharedSocialUtils(); }

std::vector<std::string> SocialFixture::events() const {
  std::vector<std::string> names;
  for (const auto& call : analytics_.calls()) {
    if (call.client == "Zephra" && call.call == "logEvent:") names.push_back(call.name);
  }
  return names;
}

std::vector<std::string> SocialFixture::alertTitles() {
  std::vector<std::string> titles;
  for (const auto& alert : plat::AlertPresenter::current().visibleAlerts()) titles.push_back(alert->title());
  return titles;
}

void SocialFixture::closeAlerts() {
  // The visible alerts are asked for afresh each round, newest first; the loop ends because
  // cancelling takes an alert off that list.
  auto& alerts = plat::AlertPresenter::current();
  while (!alerts.visibleAlerts().empty()) alerts.visibleAlerts().back()->cancel();
}

}  // namespace servicestest
