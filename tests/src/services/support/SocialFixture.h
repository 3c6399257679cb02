#pragma once
// A window with a root controller for the social object's tests, the
// analytics stand-ins installed to read the events it logs, and its alerts
// closed afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/KOVRecordingAnalytics.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"

class KOVSocialUtils;

namespace servicestest {

class SocialFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static KOVSocialUtils& social();
  // The events logged, by name, oldest first.
  std::vector<std::string> events() const;
  // The titles of the alerts on screen, oldest first.
  static std::vector<std::string> alertTitles();
  static void closeAlerts();

  KOVRecordingAnalytics analytics_;
  std::shared_ptr<plat::UIWindow> window_ = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root_ = std::make_shared<plat::UIViewController>();
};

}  // namespace servicestest
