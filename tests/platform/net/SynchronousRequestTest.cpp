#include "net/SynchronousRequest.h"

#include <gtest/gtest.h>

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

}  // namespace
