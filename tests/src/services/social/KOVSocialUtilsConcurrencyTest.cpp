// The social object's pending outcome reported from another thread: the
// report runs on the main thread, and the reporting thread waits for it.
// Built and run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <thread>

#include "services/social/KOVSocialUtils.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::runMainLoopUntil;

TEST(SocialUtils, APendingOutcomeIsConsumedOnceAndOtherThreadsReportOnTheMainThread) {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  int successes = 0, failures = 0;
  std::thread::id ranOn;
  social.setPendingOutcome(
      [&] {
        ++successes;
        ranOn = std::this_thread::get_id();
      },
      [&] { ++failures; });
  social.reportSuccess();
  social.reportFailure();
  social.reportSuccess();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // From another thread the report waits for the main thread to run it.
  social.setPendingOutcome([&] { ++successes; },
                           [&] {
                             ++failures;
                             ranOn = std::this_thread::get_id();
                           });
  bool reported = false;
  std::thread worker([&] {
    social.reportFailure();
    reported = true;
  });
  const bool ran = runMainLoopUntil([&] { return failures == 1; });
  worker.join();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(reported);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(successes, 1);
}

}  // namespace
