#include "net/SynchronousRequest.h"

#include <gtest/gtest.h>

#include "net/URLError.h"
#include "testsupport/LoopbackServer.h"

namespace {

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

}  // namespace
