// The library's Plaza sessions once the program bound them to the client.
#include <gtest/gtest.h>

#include <vector>

#include "app/KOVPlazaSessionBinding.h"
#include "foundation/Exception.h"
#include "plaza/core/PZSettings.h"
#include "services/social/KOVPlazaSession.h"

namespace {

class PlazaSessionBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    PZSettings::resetForTesting();
    bindPlazaSessions();
  }
  void TearDown() override {
    KOVPlazaSession::setMaker({});
    PZSettings::resetForTesting();
  }
};

TEST_F(PlazaSessionBinding, WithoutTheClientsAppIDCreationFailsWithTheReason) {
  PZSettings::setDefaultAppID(std::nullopt);
  try {
    KOVPlazaSession::create();
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.reason(), KOVPlazaSession::kNoAppIDReason);
  }
}

TEST_F(PlazaSessionBinding, ASessionOfTheClientsAppIDFailsToLogInAndCloses) {
  PZSettings::setDefaultAppID("1234567890");
  auto session = KOVPlazaSession::create();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->isOpen());
  std::vector<KOVPlazaSession::State> states;
  session->openWithCompletionHandler(
      [&](KOVPlazaSession&, KOVPlazaSession::State state, const auto&) { states.push_back(state); });
  EXPECT_FALSE(session->isOpen());
  session->closeAndClearTokenInformation();
  EXPECT_EQ(states, (std::vector{KOVPlazaSession::State::ClosedLoginFailed, KOVPlazaSession::State::Closed}));
}

}  // namespace
