#pragma once
// The login controls (the login button, the settings screen) on real
// sessions: Graph calls and the login page go to the loopback stand-in, no
// app opens (a login is the inline dialog), and a key 320 x 480 window.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../support/PlazaLoadFixture.h"
#include "foundation/URLOpener.h"
#include "foundation/Value.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "ui/UIWindow.h"

namespace plazatest {

class LoginControlFixture : public PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    server.loadGraphFixtures(testsupport::PlazaServer::fixturesDirectory() + "/graph.json");
    PZSession::resetActiveSessionForTesting();
    // No reply scheme is registered and no app opens: a login is the inline dialog.
    plat::URLOpener::shared().setBackend(
        {[](const std::string&) { return false; }, [](const std::string&) { return false; }});
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    window.reset();
    PZLoginDialog::setMaker(nullptr);
    PZAppEvents::setImplicitEventRecorder(nullptr);
    plat::URLOpener::shared().setBackend({});
    PZSession::resetActiveSessionForTesting();
    server.release();
    PlazaLoadFixture::TearDown();
  }

  // An open session of application 123 (see the fixture) whose
  // permissions were just read, so that its requests go alone.
  static PZSession::Ptr openSession(const std::string& token) {
    auto session = openSessionWithToken(token);
    session->setAttemptedPermissionsRefreshDate(PZUtility::currentDate());
    return session;
  }
  // A token an hour long in the default cache, for a silent open.
  static void cacheToken(const std::string& token) {
    PZSessionTokenCachingStrategy::defaultInstance()->cachePZAccessTokenData(
        PZAccessTokenData(token, std::vector<std::string>{}, PZUtility::currentDate() + std::chrono::hours(1),
                          PZSessionLoginTypePlazaApp, PZUtility::currentDate(), PZUtility::currentDate()));
  }
  // The token of each "me" call the stand-in answered, in order.
  std::vector<std::string> tokensAskedForMe() const {
    std::vector<std::string> tokens;
    for (const auto& call : server.requestLog()) {
      if (call.path == "/me") tokens.push_back(call.params.count("access_token") ? call.params.at("access_token") : "");
    }
    return tokens;
  }
  // Login pages are not made; the parameters the last one would have had
  // land in `asked`.
  static void recordLoginParams(std::optional<plat::Value::Dictionary>& asked) {
    PZLoginDialog::setMaker([&asked](const std::string&, const plat::Value::Dictionary& params,
                                     std::weak_ptr<PZLoginDialogDelegate>) -> std::shared_ptr<PZDialog> {
      asked = params;
      return nullptr;
    });
  }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

}  // namespace plazatest
