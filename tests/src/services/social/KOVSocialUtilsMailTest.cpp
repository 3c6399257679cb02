// Mail through the social object: the form it shows, what each way of
// finishing reports, and the warning where mail cannot go out. The URL
// opener is scripted: "mailto:" links are taken while the test says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/social/KOVSocialUtils.h"
#include "support/Alerts.h"
#include "support/SocialFixture.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/MailComposeViewController.h"

namespace {

using servicestest::alerts;

// A caller of the selector form, which binds its methods weakly.
struct Caller : std::enable_shared_from_this<Caller> {
  // The caller has to be owned by a shared_ptr when this runs; otherwise weak_from_this() is empty
  // and the selector silently does nothing.
  KOVSocialUtils::Selector bind(void (Caller::*method)(KOVSocialUtils&)) {
    return [self = weak_from_this(), method](KOVSocialUtils& from) {
      // The locked pointer keeps the caller alive until its method returns, even if the last other
      // owner lets go meanwhile.
      if (auto alive = self.lock()) (alive.get()->*method)(from);
    };
  }
  void sent(KOVSocialUtils& from) {
    ++successes;
    reporter = &from;
  }
  void failed(KOVSocialUtils& from) {
    ++failures;
    reporter = &from;
  }
  int successes = 0, failures = 0;
  KOVSocialUtils* reporter = nullptr;
};

// Adds a scripted mail program and a home directory of its own to the social fixture. Flipping
// mailProgram_ inside a test takes effect at once, since both opener functions read it on each
// call.
class SocialMail : public servicestest::SocialFixture {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime(1'000'000'000);
    plat::setHomeDirectory(home_.path());
    plat::UserDefaults::resetStandardUserDefaults();
    DUDIzi::sharedDUDIzi().setTellFriendTitle("Zelvo rocks!");
    // The question whether mail can go out is answered only for the bare "mailto:"; a full link
    // such as "mailto:?subject=x" gets no there. Opening takes down any address and succeeds while
    // there is a mail program.
    plat::URLOpener::shared().setBackend({[this](const std::string& url) { return mailProgram_ && url == "mailto:"; },
                                          [this](const std::string& url) {
                                            opened_.push_back(url);
                                            return mailProgram_;
                                          }});
    SocialFixture::SetUp();
  }
  void TearDown() override {
    SocialFixture::TearDown();
    run(1);
    // A pending outcome can hold lambdas that refer to locals of the finished test, so it is
    // dropped before another test could report to it.
    social().setPendingOutcome(nullptr, nullptr);
    plat::URLOpener::shared().setBackend({});
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
    plat::Clock::useRealTime();
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  // Null both when nothing is presented and when what is presented is not a mail form.
  plat::MailComposeViewController* form() const {
    return dynamic_cast<plat::MailComposeViewController*>(root_->presentedViewController());
  }

  testsupport::TempDir home_;
  bool mailProgram_ = true;
  std::vector<std::string> opened_;
};

TEST_F(SocialMail, EachWayOfFinishingReportsAsItShouldInEitherForm) {
  using Result = plat::MailComposeResult;
  struct Case {
    Result result;
    int successes, failures;
    const char* event;  // after "EmailMe_Click"; none when null
  };
  // Only Sent and Failed count as outcomes. Cancelled and Saved call neither side and add no event
  // after the click.
  const Case cases[] = {
      {Result::Sent, 1, 0, "EmailMe_Send"},
      {Result::Failed, 0, 1, "EmailMe_Failed"},
      {Result::Cancelled, 0, 0, nullptr},
      {Result::Saved, 0, 0, nullptr},
  };
  // Two forms of the call times four results make eight runs, each with a new caller whose counts
  // start at zero.
  for (const bool selectors : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(selectors ? "selectors, result " : "blocks, result ") + std::to_string(int(c.result)));
      analytics_.clear();
      auto caller = std::make_shared<Caller>();
      if (selectors) {
        social().emailMeWithSelectors("Tune with me", caller->bind(&Caller::sent), caller->bind(&Caller::failed));
      } else {
        social().emailMe(
            "Tune with me", [&] { caller->sent(social()); }, [&] { caller->failed(social()); });
      }
      ASSERT_NE(form(), nullptr);
      EXPECT_EQ(form()->subject(), "Zelvo rocks!");
      EXPECT_EQ(form()->messageBody(), "Tune with me");
      EXPECT_FALSE(form()->isBodyHTML());
      form()->finish(c.result);  // the user, before the form is even in place
      if (c.successes + c.failures > 0) {
        EXPECT_EQ(caller->reporter, &social());
        // A pending outcome is consumed once.
        social().reportSuccess();
        social().reportFailure();
      }
      EXPECT_EQ(caller->successes, c.successes);
      EXPECT_EQ(caller->failures, c.failures);
      std::vector<std::string> expected{"EmailMe_Click"};
      if (c.event) expected.push_back(c.event);
      EXPECT_EQ(events(), expected);
      // Only a failure warns, with the network error alert.
      ASSERT_EQ(alerts().visibleAlerts().size(), c.result == Result::Failed ? 1u : 0u);
      if (c.result == Result::Failed) {
        EXPECT_EQ(alerts().visibleAlerts().back()->title(), KOVSocialUtils::kNetworkErrorTitle);
        // Closed here so that the next run again starts with no alert showing.
        alerts().visibleAlerts().back()->cancel();
      }
      run(1);
      EXPECT_EQ(root_->presentedViewController(), nullptr);  // the form goes in every case
      // The form was finished before the loop turned, so no link was handed over. Left alone it
      // does hand one over, as the next test shows.
      EXPECT_TRUE(opened_.empty());
    }
  }
}

TEST_F(SocialMail, AShownFormHandsOneMailtoLinkOverAndReportsNothing) {
  int reports = 0;
  social().emailMe(
      "Line one\nline two", [&] { ++reports; }, [&] { ++reports; });
  // Nobody finishes the form this time; given time on the loop, it passes its contents to the mail
  // program and goes by itself.
  run(1);
  // Spaces become %20, the exclamation mark %21, and the single newline of the body the pair
  // %0D%0A.
  EXPECT_EQ(opened_, std::vector<std::string>{"mailto:?subject=Zelvo%20rocks%21&body=Line%20one%0D%0Aline%20two"});
  EXPECT_EQ(reports, 0);  // saved, not sent
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(alerts().visibleAlerts().empty());

  // A caller gone before the report hears nothing.
  auto caller = std::make_shared<Caller>();
  social().emailMeWithSelectors("Again", caller->bind(&Caller::sent), caller->bind(&Caller::failed));
  ASSERT_NE(form(), nullptr);
  // This was the only owner, so the selectors find nothing to lock when Sent is reported. The form
  // must still close as usual.
  caller.reset();
  form()->finish(plat::MailComposeResult::Sent);
  run(1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(SocialMail, WithoutAMailProgramATipSaysSoAndNothingIsReported) {
  // With the flag down the opener refuses "mailto:", so the warning comes in place of the form.
  mailProgram_ = false;
  int reports = 0;
  social().emailMe(
      "Tune with me", [&] { ++reports; }, [&] { ++reports; });
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  // The event differs too: there is no EmailMe_Click, which the other tests see when the form
  // opens.
  EXPECT_EQ(events(), std::vector<std::string>{"TellFriend_Click_Jump"});
  ASSERT_EQ(alerts().visibleAlerts().size(), 1u);
  // The reference holds only while the tip is showing, so its texts are read before the button is
  // pressed.
  const plat::Alert& tip = *alerts().visibleAlerts().back();
  EXPECT_EQ(tip.title(), "");
  EXPECT_EQ(tip.message(), "Please config your email account in system settings first.");
  EXPECT_EQ(tip.buttonTitles(), std::vector<std::string>{"OK"});
  ASSERT_TRUE(alerts().pressButton(0));
  run(1);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(alerts().visibleAlerts().empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
