#pragma once
// A picker against the loopback Plaza server on the virtual clock: time
// moves only when the test says (advance), while settle turns the main run
// loop on the spot until the server's replies have been handled. An open
// session for application 123, the app events recorded, English as the user's language and a
// 320 x 480 window.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/PlazaLoadFixture.h"
#include "foundation/Locale.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "sys/HostTime.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"

namespace plazatest {

// A session of application 123, open with a token good for an hour.
inline PZSession::Ptr openTestSession() {
  auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                   PZSessionTokenCachingStrategy::nullCacheInstance());
  session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  session->transitionToState(PZSessionStateOpen,
                             PZAccessTokenData("TOKEN", std::vector<std::string>{},
                                               PZUtility::currentDate() + std::chrono::hours(1),
                                               PZSessionLoginTypePlazaApp, PZUtility::currentDate(),
                                               PZUtility::currentDate()),
                             false);
  return session;
}

class PickerFixture : public PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    plat::Clock::useVirtualTime();
    useGraphApp();
    plat::setPreferredLanguagesOverride(std::vector<std::string>{"en-US"});
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& e) { events.push_back(e); });
  }
  void TearDown() override {
    PZAppEvents::setImplicitEventRecorder(nullptr);
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    plat::setPreferredLanguagesOverride(std::nullopt);
    PlazaLoadFixture::TearDown();
  }

  // Turns the main run loop without moving virtual time until `done`; the
  // bound (real time) only ends a run that went wrong.
  static bool settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!plat::RunLoop::main().runOnce(0)) std::this_thread::yield();
    }
    return true;
  }
  // Moves virtual time on, firing what falls due on the way.
  static void advance(double seconds) { plat::RunLoop::main().runFor(seconds); }

  // Graph calls the server saw for the path, in order.
  std::vector<testsupport::GraphCall> callsTo(const std::string& path) const {
    std::vector<testsupport::GraphCall> out;
    for (auto& call : server.graphCalls()) {
      if (call.path == path) out.push_back(call);
    }
    return out;
  }

  PZSession::Ptr session = openTestSession();
  // The implicit app events logged meanwhile.
  std::vector<PZAppEvents::ImplicitEvent> events;
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

}  // namespace plazatest
