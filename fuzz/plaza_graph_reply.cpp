// A Graph reply as a request connection reads it. The first byte chooses
// the number of queued requests (1 to 4) and whether there is a response at
// all (none: a cached reply); the next two bytes are the HTTP status and the
// fourth the content type; the rest is the body. Whatever the bytes, every
// request's handler runs exactly once, on the main queue.
//
// With bit 3 of the first byte an open session's token extension and
// permissions requests are queued after them, and the body is also handed
// to the session's permissions handling directly: whatever the reply, an
// open session keeps a token string (an error reply may close it).
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "foundation/Json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  PZSettings::setShouldAutoPublishInstall(false);
  return 0;
}

namespace {

// Open, with a fresh token, so that nothing asks for an extension that
// would go out.
std::shared_ptr<PZSession> openSession() {
  auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                   PZSessionTokenCachingStrategy::nullCacheInstance());
  const PZSession::Date now = PZUtility::currentDate();
  session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  session->transitionToState(PZSessionStateOpen,
                             PZAccessTokenData("T1", std::vector<std::string>{"email"}, now + std::chrono::hours(24),
                                               PZSessionLoginTypePlazaApp, now, now),
                             false);
  return session;
}

// An open session always has a token string (an error reply may close it).
void checkSession(const PZSession& session) {
  if (session.isOpen() && (!session.accessToken() || session.accessToken()->empty())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t count = 1 + (data[0] & 3);
  const bool withResponse = !(data[0] & 4);
  const int status = (data[1] << 8 | data[2]) % 1000;
  static const char* const kTypes[] = {"application/json", "text/plain", "image/png", "text/javascript", ""};
  plat::HTTPHeaders headers;
  if (const char* type = kTypes[data[3] % 5]; *type) headers.set("Content-Type", type);
  auto body = std::make_shared<const std::vector<uint8_t>>(data + 4, data + size);

  std::vector<int> calls(count, 0);
  const bool withUpkeep = data[0] & 8;
  std::shared_ptr<PZSession> session = withUpkeep ? openSession() : nullptr;
  if (session) {
    session->handleRefreshPermissions(plat::parseJson(std::string(body->begin(), body->end())));
    if (!session->isOpen()) std::abort();
    checkSession(*session);
  }
  {
    auto connection = PZRequestConnection::create();
    for (size_t i = 0; i < count; ++i) {
      connection->addRequest(std::make_shared<PZRequest>(nullptr, "me"),
                             [&calls, i](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                         const std::optional<plat::Error>& error) {
                               if (result && error) std::abort();
                               ++calls[i];
                             });
    }
    if (session) {
      PZRequestConnection::addRequestToExtendTokenForSession(session, *connection);
      PZRequestConnection::addRequestToRefreshPermissionsSession(session, *connection);
    }
    std::optional<plat::URLResponse> response;
    if (withResponse) response = plat::URLResponse("https://graph.plaza.invalid/v2.0/me", status, headers);
    connection->completeWithResponse(response, body, std::nullopt);
  }
  const auto done = [&] {
    for (int c : calls) {
      if (c != 1) return false;
    }
    return true;
  };
  for (int turn = 0; turn < 1000 && !done(); ++turn) plat::RunLoop::main().runOnce(0.01);
  if (!done()) std::abort();
  if (session) checkSession(*session);
  return 0;
}
