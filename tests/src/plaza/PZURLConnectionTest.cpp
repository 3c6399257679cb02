/*
 * Loads URLs through PZURLConnection, mostly from loopback servers, and checks whether the disk
 * cache or the network answers and what is stored afterwards. A test passes a handler that records
 * its calls, turns the main run loop until one has arrived, and compares the record with the
 * server's hit counts. A directly cached URL is the exception, as it is answered inside create().
 * Cache writes reach the disk later, so the cache is drained before a test looks there. The list
 * of image hosts belongs to the whole process and must be put back after a change.
 */
#include "plaza/core/PZURLConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/HostOverride.h"
#include "net/URLError.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZSettings.h"
#include "support/DiskCacheSupport.h"
#include "support/PlazaLoadFixture.h"
#include "sys/HostTime.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::Body;
using testsupport::PlazaServer;
using testsupport::runMainLoopUntil;

// Copies the characters without a closing zero, so the stored length is the text's length.
PZDataDiskCache::Data asData(const std::string& text) { return PZDataDiskCache::Data(text.begin(), text.end()); }

// What the handler was called with, each time.
struct Calls {
  struct Call {
    std::optional<plat::Error> error;
    std::optional<plat::URLResponse> response;
    PZDataDiskCache::DataPtr data;
  };
  // One entry for each call of the handler, so the size shows whether it ran too often as well as
  // whether it ran.
  std::vector<Call> calls;
  // The handler keeps a plain pointer to this object. Calls must therefore stay in place and
  // outlive the connection, which is why the tests declare it first.
  PZURLConnection::Handler handler() {
    return [this](PZURLConnection&, const std::optional<plat::Error>& error,
                  const std::optional<plat::URLResponse>& response, const PZDataDiskCache::DataPtr& data) {
      calls.push_back({error, response, data});
    };
  }
  // Throws if there was no such call, and gives an empty text when the call carried no data.
  std::string body(size_t i = 0) const {
    const auto& data = calls.at(i).data;
    return data ? std::string(data->begin(), data->end()) : std::string();
  }
};

using PZURLConnectionTest = plazatest::PlazaLoadFixture;

TEST_F(PZURLConnectionTest, ACachedURLIsAnsweredBeforeTheConnectionIsReturned) {
  // The server holds another body than the cache, so an answer from the wrong place would show in
  // the text as well as in the hits.
  server.serve("/p.png", Body("fresh", "image/png"));
  const std::string url = server.imageURL("/p.png");
  cache().setData(asData("cached"), url);
  Calls calls;
  auto connection = PZURLConnection::create(url, calls.handler());
  // No run loop has been turned since create(), so the one call must have been made inside it.
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_FALSE(calls.calls[0].error);
  // A direct hit in the cache comes without a response, unlike the redirect in the next test, for
  // which one is made up.
  EXPECT_FALSE(calls.calls[0].response);
  EXPECT_EQ(calls.body(), "cached");
  EXPECT_EQ(connection->loggerSerialNumber(), 0u);
  connection->cancel();  // after the answer: nothing more
  EXPECT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(server.hits("/p.png"), 0);
}

TEST_F(PZURLConnectionTest, ARedirectToAnImageIsAnsweredFromTheCacheOrFollowedAndStored) {
  struct Case {
    const char* name;
    bool cached;
    // Passed to create(): with it a redirect to a cached image may end at the cache, without it
    // the image is loaded again even though a copy exists.
    bool skip;
    int imageHits;
    const char* body;
    const char* storedAfter;
  };
  const Case cases[] = {
      {"cached, skip", true, true, 0, "cached image", "cached image"},
      {"not cached, skip", false, true, 1, "served image", "served image"},
      {"cached, no skip", true, false, 1, "served image", "served image"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number gives each case its own paths, such as /me/picture0 and /i/0.jpg, so that no
    // cached image or hit count carries over from the case before.
    const std::string picture = "/me/picture" + std::to_string(run);
    const std::string image = "/i/" + std::to_string(run++) + ".jpg";
    server.redirect(picture, server.imageURL(image));
    server.serve(image, Body("served image", "image/jpeg"));
    // Stored under the image's address, not the picture's: the cache can be asked only once the
    // redirect has told where the image is.
    if (c.cached) cache().setData(asData("cached image"), server.imageURL(image));

    Calls calls;
    auto connection = PZURLConnection::create(plat::URLRequest(server.graphURL(picture)), c.skip, calls.handler());
    ASSERT_TRUE(runMainLoopUntil([&] { return !calls.calls.empty(); }));
    const auto& call = calls.calls[0];
    ASSERT_FALSE(call.error) << call.error->localizedDescription();
    ASSERT_TRUE(call.response);
    // The handler sees the address the redirect led to, also when the image itself wasn't
    // requested.
    EXPECT_EQ(call.response->url(), server.imageURL(image));
    EXPECT_EQ(calls.body(), c.body);
    if (c.imageHits == 0) {
      // No server described this image, so the response carries a general type and the length of
      // the stored bytes: "cached image" has 12.
      EXPECT_EQ(call.response->mimeType(), "application/octet-stream");
      EXPECT_EQ(call.response->expectedContentLength(), 12);
      EXPECT_EQ(call.response->textEncodingName(), "utf8");
    } else {
      EXPECT_EQ(call.response->statusCode(), 200);
    }
    // The picture's address is asked in every case, since only its reply names the image.
    EXPECT_EQ(server.hits(picture), 1);
    EXPECT_EQ(server.hits(image), c.imageHits);

    // The stored image reaches the disk: a new cache over the folder serves it.
    plazatest::drain(cache());
    // The cache in use might answer from memory. A second one over the same folder has to read the
    // disk, which is why the drain comes first.
    PZDataDiskCache reopened(cache().dataCachePath());
    auto stored = reopened.dataForURL(server.imageURL(image));
    ASSERT_TRUE(stored);
    // In the last case the served image must have replaced the cached one, not just been passed to
    // the handler.
    EXPECT_EQ(std::string(stored->begin(), stored->end()), c.storedAfter);
    EXPECT_EQ(calls.calls.size(), 1u);
  }
}

TEST_F(PZURLConnectionTest, OnlyGoodRepliesFromTheImageNetworkAreStored) {
  Body missing("no such picture", "text/html");
  missing.status = 404;
  server.serve("/missing.png", missing);
  server.serve("/graph.json", Body("{}", "application/json"));
  server.serve("/good.png", Body(std::string(2047, 'g'), "image/png"));
  // Has to be on before the loads, as the size line looked for at the end is written while they
  // run.
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorPZURLConnections});

  struct Case {
    std::string url;
    int status;
    bool stored;
  };
  const Case cases[] = {
      {server.imageURL("/missing.png"), 404, false},  // an error page is no picture
      {server.graphURL("/graph.json"), 200, false},   // not the image network
      {server.imageURL("/good.png"), 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Calls calls;
    auto connection = PZURLConnection::create(c.url, calls.handler());
    ASSERT_TRUE(runMainLoopUntil([&] { return !calls.calls.empty(); }));
    ASSERT_TRUE(calls.calls[0].response);
    EXPECT_EQ(calls.calls[0].response->statusCode(), c.status);
    // The handler gets the body in all three cases; the rule is about storing, not about
    // delivering.
    EXPECT_FALSE(calls.body().empty());
    plazatest::drain(cache());
    // The rows are read from the cache's table on disk, so writes still under way have to be
    // drained first.
    EXPECT_EQ(plazatest::tableRows(cache().dataCachePath()).count(c.url), c.stored ? 1u : 0u);
  }
  // 2,047 bytes are logged as 1 kB.
  bool logged = false;
  // 2,047 / 1,024 is just under 2 and is cut to 1. Rounding, or dividing by 1,000, would log 2 kB.
  for (const auto& line : log.lines()) logged |= line.find("Response Size: 1 kB\n  MIME type: image/png") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(PZURLConnectionTest, CancelReportsOnceAndOnlyWhileTheHandlerIsPending) {
  // Cancelled while the reply is held: one cancellation error, nothing after.
  Body held("late", "text/plain");
  // Holds the reply back from its first byte until release(), so the load can't end by itself
  // before the cancel.
  held.holdAfter = 0;
  server.serve("/held", held);
  server.serve("/after", Body("after", "text/plain"));
  Calls calls;
  auto connection = PZURLConnection::create(server.graphURL("/held"), calls.handler());
  // Waits until the server has the request, so that a load under way is cancelled and not one that
  // has yet to start.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.hits("/held") == 1; }));
  connection->cancel();
  // The cancellation is reported inside cancel(), before the run loop turns again.
  ASSERT_EQ(calls.calls.size(), 1u);
  ASSERT_TRUE(calls.calls[0].error);
  EXPECT_EQ(calls.calls[0].error->domain(), PZSDKDomain);
  EXPECT_EQ(calls.calls[0].error->code(), 1);
  // Lets the held reply go, so that a connection still listening would now have something to
  // report.
  server.release();
  // A later load through the same thread and run loop ends; the cancelled
  // one has said nothing more by then.
  Calls later;
  auto second = PZURLConnection::create(server.graphURL("/after"), later.handler());
  ASSERT_TRUE(runMainLoopUntil([&] { return !later.calls.empty(); }));
  // The handler has had its call, so a second cancel must stay silent.
  connection->cancel();
  EXPECT_EQ(calls.calls.size(), 1u);

  // Cancelled from inside the handler: the handler ran once.
  int inside = 0;
  std::shared_ptr<PZURLConnection> third;
  third = PZURLConnection::create(server.graphURL("/after"),
                                  [&](PZURLConnection& self, const std::optional<plat::Error>&,
                                      const std::optional<plat::URLResponse>&, const PZDataDiskCache::DataPtr&) {
                                    ++inside;
                                    // The handler must already count as used when it is entered;
                                    // otherwise this call would report a cancellation and enter it
                                    // again.
                                    self.cancel();
                                  });
  ASSERT_TRUE(runMainLoopUntil([&] { return inside > 0; }));
  third->cancel();
  EXPECT_EQ(inside, 1);
}

TEST_F(PZURLConnectionTest, AFailedLoadPassesThePlatformErrorOn) {
  Calls calls;
  // A name pointed at the port of a server that has stopped.
  int port = 0;
  {
    // Takes a free port and gives it up at the end of the block, which leaves a port nobody
    // listens on.
    testsupport::LoopbackServer stopped;
    port = stopped.port();
  }
  plat::setHostOverride("down.plaza.invalid", port, "127.0.0.1");
  auto connection = PZURLConnection::create("https://down.plaza.invalid:" + std::to_string(port) + "/x", calls.handler());
  ASSERT_TRUE(runMainLoopUntil([&] { return !calls.calls.empty(); }));
  // Removed before the assertions, because a failing ASSERT leaves the test at once and the
  // override would stay for later tests.
  plat::removeHostOverride("down.plaza.invalid", port);
  ASSERT_TRUE(calls.calls[0].error);
  // The error comes from below and keeps its own domain; the SDK's domain is what a cancellation
  // carries.
  EXPECT_NE(calls.calls[0].error->domain(), PZSDKDomain);
  EXPECT_FALSE(calls.calls[0].response);
  EXPECT_FALSE(calls.calls[0].data);
}

TEST_F(PZURLConnectionTest, AReplyThatNeverEndsFailsAtTheCeilingInsteadOfBeingGathered) {
  testsupport::LoopbackServer endless;
  // The reply goes on without end, so this load can finish only by hitting the size limit.
  endless.serveRepeated("/x", "{\"data\":[", testsupport::kEndless, false, "text/javascript");
  Calls calls;
  auto connection = PZURLConnection::create(endless.url("/x"), calls.handler());
  ASSERT_TRUE(runMainLoopUntil([&] { return !calls.calls.empty(); }));
  ASSERT_TRUE(calls.calls[0].error);
  EXPECT_EQ(calls.calls[0].error->code(), plat::kURLErrorDataLengthExceedsMaximum);
  // What had arrived before the limit is thrown away and not handed over as if it were whole.
  EXPECT_FALSE(calls.calls[0].data);
}

TEST(PZURLConnectionHostTest, TheImageNetworkIsKnownByHostSuffix) {
  // There is no fixture here to put the list back, so the test saves it and restores it itself.
  const auto saved = PZURLConnection::imageNetworkHostSuffixes();
  EXPECT_EQ(saved.size(), 2u);
  // The leading dot matters: ".cdn.test" asks for a name in front of it, while "pics.test" matches
  // the bare host and any longer one ending that way.
  PZURLConnection::setImageNetworkHostSuffixes({".cdn.test", "pics.test"});
  struct Case {
    const char* url;
    bool cdn;
  };
  const Case cases[] = {
      {"https://a.cdn.test/x.png", true},
      {"https://user@b.cdn.test:8443/x.png?y=1", true},
      {"https://pics.test/x", true},
      {"https://mypics.test/x", true},  // a plain suffix
      {"https://a.CDN.test/x", false},  // compared case by case
      {"https://cdn.test.evil/x", false},
      {"https://graph.test/x?next=a.cdn.test", false},
      {"not a url", false},
  };
  // Only the host counts, so a user name, port, path or query neither helps nor hurts. EXPECT goes
  // on after a failure, which makes sure that the list is restored below.
  for (const Case& c : cases) EXPECT_EQ(PZURLConnection::isCDNURL(c.url), c.cdn) << c.url;
  PZURLConnection::setImageNetworkHostSuffixes(saved);
}

}  // namespace
