#include "net/SynchronousRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "net/URLError.h"
#include "testsupport/LoopbackServer.h"

namespace {

// A guard against a load that never ends, not a pace.
constexpr auto kHangBound = std::chrono::seconds(30);

// Runs `load` on a thread of its own; false when it had not ended within
// the bound, after abandoning it through `group` so that the test ends.
bool endsInTime(const std::function<void()>& load, plat::SynchronousRequestGroup& group) {
  std::future<void> done = std::async(std::launch::async, load);
  if (done.wait_for(kHangBound) == std::future_status::ready) return true;
  group.cancelAll();
  done.get();
  return false;
}

TEST(SynchronousRequest, AnswersTheBodyAfterRedirectsOrTheError) {
  testsupport::LoopbackServer server;
  server.handle("/echo", [](const testsupport::RecordedRequest& request) {
    return testsupport::Reply(201, request.method + " " + request.body + " " +
                                       request.header("X-Test").value_or("-"));
  });
  server.redirect("/moved", "/echo");

  plat::URLRequest post(server.url("/echo"));
  post.setHTTPMethod("POST");
  post.setHTTPBody("payload");
  post.setValue("yes", "X-Test");
  plat::URLResponse response;
  EXPECT_EQ(plat::sendSynchronousRequest(post, &response), "POST payload yes");
  EXPECT_EQ(response.statusCode(), 201);

  // The redirect's own body is not part of the answer.
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/moved"))), "GET  -");

  // Nobody listens on port 1 of loopback.
  plat::Error error;
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest("http://127.0.0.1:1/"), nullptr, &error), std::nullopt);
  EXPECT_NE(error.code(), 0);
}

TEST(SynchronousRequest, AReplyPastTheCeilingEndsWithItsErrorInsteadOfBeingHeld) {
  testsupport::LoopbackServer server;
  server.serveRepeated("/endless", "more ");
  server.handle("/small", [](const testsupport::RecordedRequest&) { return testsupport::Reply(200, "12345"); });

  // Without a ceiling of its own a caller gets the default; the endless
  // reply stops there instead of filling memory.
  plat::Error error;
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/endless")), nullptr, &error), std::nullopt);
  EXPECT_EQ(error.domain(), plat::kURLErrorDomain);
  EXPECT_EQ(error.code(), plat::kURLErrorDataLengthExceedsMaximum);

  // A stated ceiling: a reply as long as it passes, a longer one fails.
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/small")), nullptr, nullptr, 5), "12345");
  plat::Error longer;
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/small")), nullptr, &longer, 4), std::nullopt);
  EXPECT_EQ(longer.code(), plat::kURLErrorDataLengthExceedsMaximum);
}

// A reply that comes a byte at a time never stalls long enough for the
// stall time to end it: the deadline does, whether stated by the request
// or derived from the ceiling.
TEST(SynchronousRequest, ATrickleEndsAtTheLoadsDeadline) {
  testsupport::LoopbackServer trickling;
  trickling.serveTrickle("/slow", "a", 0.1);
  struct Case {
    double stated;
    uint64_t ceiling;
  };
  // 0.3 s stated; else the stall time plus the ceiling on the slowest line.
  for (const Case c : {Case{0.3, plat::kDefaultReplyCeiling}, Case{0, 2048}}) {
    plat::URLRequest request(trickling.url("/slow"), 1);
    request.setDeadlineInterval(c.stated);
    plat::SynchronousRequestGroup group;
    plat::Error error;
    std::optional<std::string> body;
    EXPECT_TRUE(endsInTime([&] { body = plat::sendSynchronousRequest(request, nullptr, &error, c.ceiling, &group); },
                           group))
        << c.stated << " s stated";
    EXPECT_EQ(body, std::nullopt);
    EXPECT_EQ(error.code(), plat::kURLErrorTimedOut) << error.localizedDescription();
  }
}

TEST(SynchronousRequest, TheDeadlineFitsTheCeilingUnlessTheRequestStatesOne) {
  plat::URLRequest request("http://127.0.0.1:1/", 20);
  EXPECT_DOUBLE_EQ(plat::loadDeadline(request, uint64_t{64} << 10), 20 + 16);
  // A download to a file has no ceiling: it gets the largest reply's, and
  // 8 MB still arrive over a line of 32 kbit/s.
  EXPECT_DOUBLE_EQ(plat::loadDeadline(request, std::nullopt), 20 + 2048);
  EXPECT_GE(plat::loadDeadline(request, plat::kDefaultReplyCeiling), plat::kDefaultReplyCeiling / 4096.0);
  request.setDeadlineInterval(30);
  EXPECT_DOUBLE_EQ(plat::loadDeadline(request, plat::kDefaultReplyCeiling), 30);
}

// The owner of a group stops waiting for its requests: the one in progress
// ends at once as cancelled, later ones fail before anything is sent, until
// the group is reopened.
TEST(SynchronousRequest, AnAbandonedGroupEndsItsWaitsAndSendsNothingMore) {
  std::promise<void> arrived;
  testsupport::SilentServer silent;
  testsupport::LoopbackServer server;
  server.handle("/held", [&arrived](const testsupport::RecordedRequest&) {
    arrived.set_value();
    testsupport::Reply reply(200, "late");
    reply.holdAfter = 0;  // until the server stops
    return reply;
  });
  server.handle("/quick", [](const testsupport::RecordedRequest&) { return testsupport::Reply(200, "quick"); });

  plat::SynchronousRequestGroup group;
  for (const std::string& url : {server.url("/held"), silent.url("/")}) {
    plat::Error error;
    std::optional<std::string> body = "unset";
    std::future<void> waiting = std::async(std::launch::async, [&] {
      body = plat::sendSynchronousRequest(plat::URLRequest(url), nullptr, &error, plat::kDefaultReplyCeiling, &group);
    });
    if (url == server.url("/held")) {
      ASSERT_EQ(arrived.get_future().wait_for(kHangBound), std::future_status::ready);
    }
    group.cancelAll();
    ASSERT_EQ(waiting.wait_for(kHangBound), std::future_status::ready) << url;
    EXPECT_EQ(body, std::nullopt);
    EXPECT_EQ(error.code(), plat::kURLErrorCancelled);
    group.reopen();
  }

  group.cancelAll();
  plat::Error refused;
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/quick")), nullptr, &refused,
                                         plat::kDefaultReplyCeiling, &group),
            std::nullopt);
  EXPECT_EQ(refused.code(), plat::kURLErrorCancelled);
  EXPECT_EQ(server.hits("/quick"), 0);
  group.reopen();
  EXPECT_EQ(plat::sendSynchronousRequest(plat::URLRequest(server.url("/quick")), nullptr, nullptr,
                                         plat::kDefaultReplyCeiling, &group),
            "quick");
}

}  // namespace
