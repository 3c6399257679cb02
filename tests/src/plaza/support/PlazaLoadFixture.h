#pragma once
// A Plaza client whose loads are real: the fixture's fresh client on the
// real clock, a fresh disk data cache, no automatic install publish, and
// the loopback Plaza server for the test's life.

#include <chrono>
#include <string>
#include <vector>

#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "DiskCacheSupport.h"
#include "PlazaFixture.h"
#include "testsupport/PlazaServer.h"

namespace plazatest {

class PlazaLoadFixture : public PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    // The loads are real: the run loop waits on the real clock.
    plat::Clock::useRealTime();
    // Creation asks for the install publish after a delay on the run loop;
    // none may be left to fire in a later test.
    PZSettings::setShouldAutoPublishInstall(false);
    PZDataDiskCache::resetSharedCacheForTesting();
  }
  void TearDown() override {
    server.stop();
    drain(cache());
    PZDataDiskCache::resetSharedCacheForTesting();
    PlazaFixture::TearDown();
  }
  static PZDataDiskCache& cache() { return PZDataDiskCache::sharedCache(); }
  // Graph calls go to the server, as application 123 with client token "CT".
  void useGraphApp() {
    PZUtility::setBaseDomain(server.baseDomain());
    PZSettings::setDefaultAppID("123");
    PZSettings::setClientToken("CT");
  }

  // An open session of application 123 holding the token (an hour long,
  // "email" granted), cached nowhere.
  static PZSession::Ptr openSessionWithToken(const std::string& token) {
    auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                     PZSessionTokenCachingStrategy::nullCacheInstance());
    session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
    session->transitionToState(PZSessionStateOpen,
                               PZAccessTokenData(token, std::vector<std::string>{"email"},
                                                 PZUtility::currentDate() + std::chrono::hours(1),
                                                 PZSessionLoginTypePlazaApp, PZUtility::currentDate(),
                                                 PZUtility::currentDate()),
                               false);
    return session;
  }

  testsupport::PlazaServer server;
};

}  // namespace plazatest
