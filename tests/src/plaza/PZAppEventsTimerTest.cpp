// The app events' timers on the virtual clock, with the fixture's fake
// request starter standing for the server.
#include <gtest/gtest.h>

#include "foundation/RunLoop.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZInsights.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAppEventsState.h"
#include "support/PlazaFixture.h"

namespace {

// Clears the pending events and the active session around each test, as both are process-wide and
// would carry over into the next one. The base SetUp runs first and the base TearDown last, so the
// resets happen while the fixture is in place.
class PZAppEventsTimerTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    PZSettings::setShouldAutoPublishInstall(false);
    PZSettings::setDefaultAppID("123");
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
  }
  void TearDown() override {
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
    PlazaFixture::TearDown();
  }
  // Counts the GET requests recorded so far, which the tests read as settings fetches. The tests
  // never set the count back, so a later equal value means no further fetch.
  size_t settingsFetches() const {
    size_t n = 0;
    for (const auto& request : starter->requests) n += request.method == "GET" ? 1 : 0;
    return n;
  }
  // Three passes without waiting, so that work queued by one pass can still run in the next.
  static void turn() {
    for (int i = 0; i < 3; ++i) plat::RunLoop::main().runOnce(0);
  }
};

TEST_F(PZAppEventsTimerTest, TheMinuteTimerFlushesPendingEventsAndTheDailyOneFetchesTheSettingsAgain) {
  PZAppEvents::logEvent("tuned");
  turn();
  EXPECT_EQ(settingsFetches(), 0u) << "nothing before the minute is up";
  plat::Clock::advanceBy(60);
  turn();
  ASSERT_EQ(settingsFetches(), 1u) << "the first send asks for the settings";
  // While they are on their way, later ticks send nothing; a day on, the
  // settings are asked for once more.
  PZUtility::resetForTesting();
  // The clock stood at 60 and now reaches 86,340, a minute short of a day; the two steps below
  // bring it to 86,400 and 86,460.
  plat::Clock::advanceBy(86400 - 120);
  turn();
  EXPECT_EQ(settingsFetches(), 1u);
  plat::Clock::advanceBy(60);
  turn();
  plat::Clock::advanceBy(60);
  turn();
  EXPECT_EQ(settingsFetches(), 2u);
}

TEST_F(PZAppEventsTimerTest, PurchasesAndPixelsAreSentAtOnceUnlessFlushingIsExplicit) {
  PZInsights::logPurchase(4.99, "EUR");
  turn();
  EXPECT_EQ(settingsFetches(), 1u);
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  const plat::Value::Array pending = state->accumulatedEvents();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["event"]["_eventName"], plat::Value("pz_mobile_purchase"));
  EXPECT_EQ(pending[0]["event"]["pz_currency"], plat::Value("EUR"));
  EXPECT_EQ(pending[0]["event"]["_valueToSum"].realValue(), 4.99);

  // Drops the purchase, which would otherwise be counted among the pixels below.
  PZAppEvents::resetForTesting();
  PZInsights::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  PZInsights::logConversionPixel("px-1", 2.5);
  PZInsights::logConversionPixel(std::nullopt, 1);
  turn();
  // Still the one fetch made for the purchase: under explicit-only flushing, logging pixels starts
  // none.
  EXPECT_EQ(settingsFetches(), 1u);
  const plat::Value::Array pixels = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState()->accumulatedEvents();
  // The pixel without an id left no event.
  ASSERT_EQ(pixels.size(), 1u);
  EXPECT_EQ(pixels[0]["event"]["_eventName"], plat::Value("pz_log_offsite_pixel"));
  EXPECT_EQ(pixels[0]["event"]["pz_offsite_pixel_id"], plat::Value("px-1"));
  EXPECT_EQ(pixels[0]["event"]["pz_offsite_pixel_value"].realValue(), 2.5);
}

}  // namespace
