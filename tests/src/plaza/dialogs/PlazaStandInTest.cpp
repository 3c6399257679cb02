// The social network's stand-in, driven by the real client: what later
// dialog and picker tests rely on it for.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "foundation/Json.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::LoggedRequest;
using testsupport::PlazaServer;
using testsupport::Trouble;
using testsupport::runMainLoopUntil;

struct CallOutcome {
  bool called = false;
  plat::Value result;
  std::optional<plat::Error> error;
  // A call without an error counts as 200. An error that carries no HTTP status, as a broken
  // connection may give, reads as -1, so it cannot be taken for a success.
  int64_t status() const { return error ? error->userInfo()[PZErrorHTTPStatusCodeKey].integerValue(-1) : 200; }
};

class PlazaStandInTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    // Sends the client's requests to the loopback server; the application id and client token set
    // next form the "42|CT" that the first test finds in the log.
    PZUtility::setBaseDomain(server.baseDomain());
    PZSettings::setDefaultAppID("42");
    PZSettings::setClientToken("CT");
    server.loadGraphFixtures(PlazaServer::fixturesDirectory() + "/graph.json");
  }

  struct Call {
    const char* path;
    const char* method;
    PZRequest::Parameters params;
  };
  // The calls sent alone (one connection each) or as one batch.
  std::vector<CallOutcome> send(const std::vector<Call>& calls, bool batch) {
    // Sized once and never grown, because the handlers below keep references to its elements. The
    // slots match the calls by index, so answers may arrive in any order.
    std::vector<CallOutcome> outcomes(calls.size());
    // Holds the connections until every answer is in or the wait gives up.
    std::vector<std::shared_ptr<PZRequestConnection>> connections;
    for (size_t i = 0; i < calls.size(); ++i) {
      // Six calls sent alone make six connections; as a batch, the first call makes one and the
      // other five join it.
      if (!batch || connections.empty()) connections.push_back(PZRequestConnection::create());
      auto request = std::make_shared<PZRequest>(nullptr, calls[i].path, calls[i].params, calls[i].method);
      // The capture binds a reference to this call's own slot, not to the loop variable, which is
      // gone when the answer comes.
      connections.back()->addRequest(request, [&outcome = outcomes[i]](const PZRequestConnection::Ptr&,
                                                                         const PZGraphObject::Ptr& result,
                                                                         const std::optional<plat::Error>& error) {
        outcome.called = true;
        outcome.result = result ? result->toValue() : plat::Value();
        outcome.error = error;
      });
    }
    // Started after the loop, so a batch already holds all its requests when it goes out.
    for (const auto& connection : connections) connection->start();
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this method
    // returns one.
    EXPECT_TRUE(runMainLoopUntil([&] {
      for (const CallOutcome& o : outcomes)
        if (!o.called) return false;
      return true;
    }));
    return outcomes;
  }
};

TEST_F(PlazaStandInTest, FixturesAnswerByMethodPathAndParametersAloneAndInABatch) {
  const std::vector<Call> calls = {
      {"me", "GET", {}},
      {"me", "GET", {{"fields", plat::Value("id")}}},  // the more specific fixture
      {"me/feed", "POST", {{"message", plat::Value("hello")}}},
      {"4_100", "DELETE", {}},
      {"4/likes", "GET", {}},
      {"nowhere", "GET", {}},
  };
  struct Expected {
    int64_t status;
    const char* field;
    plat::Value value;
  };
  // Row for row with the calls above. An empty Value means that the field must be absent: asking
  // for the id alone returns no name, and the 400 and 404 answers have no result to look in.
  const Expected expected[] = {
      {200, "name", plat::Value("Ada Example")}, {200, "name", plat::Value()},   {200, "id", plat::Value("4_100")},
      {200, "success", plat::Value(true)},       {400, "id", plat::Value()},     {404, "id", plat::Value()},
  };
  // The order matters for the log checks below, which expect the lone calls first and the batch
  // after them.
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "alone");
    const std::vector<CallOutcome> outcomes = send(calls, batch);
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].path);
      EXPECT_EQ(outcomes[i].status(), expected[i].status);
      EXPECT_EQ(outcomes[i].result[expected[i].field], expected[i].value);
    }
    EXPECT_EQ(outcomes[1].result["id"], plat::Value("4"));
  }
  // One batch, so the lone calls do not count as batches. The path /me is called twice in each
  // round, which makes four hits, batch entries included.
  EXPECT_EQ(server.batches(), 1);
  EXPECT_EQ(server.graphHits("/me"), 4);
  // The log names each call as the client sent it. The lone calls race
  // each other; the batch comes after them, its entries in order.
  std::vector<LoggedRequest> log = server.requestLog();
  // Six lone calls, the batch request itself and its six entries: 2 * 6 + 1 = 13.
  ASSERT_EQ(log.size(), 2 * calls.size() + 1);
  // Searches the first six records alone, where the lone calls stand in no fixed order. With no
  // match it records a failure and returns an empty record, so the test carries on to its other
  // checks.
  const auto find = [&](const char* method, const char* path) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (log[i].method == method && log[i].path == path) return log[i];
    ADD_FAILURE() << method << " " << path << " not logged";
    return LoggedRequest{};
  };
  LoggedRequest post = find("POST", "/me/feed");
  EXPECT_EQ(post.params["message"], "hello");
  EXPECT_EQ(post.host, PlazaServer::kGraphHost);
  EXPECT_FALSE(post.inBatch);
  EXPECT_EQ(find("DELETE", "/4_100").host, PlazaServer::kGraphHost);
  EXPECT_EQ(log[calls.size()].path, "/");  // the batch itself, then its entries
  for (size_t i = 0; i < calls.size(); ++i) {
    // The batch request is record 6, so entry i is record 7 + i, up to 12.
    const LoggedRequest& entry = log[calls.size() + 1 + i];
    EXPECT_TRUE(entry.inBatch);
    EXPECT_EQ(entry.method, calls[i].method);
    EXPECT_EQ(entry.path, "/" + std::string(calls[i].path));
  }
  // The requests were made without a session, so they go out with the application id and the
  // client token joined by a bar.
  EXPECT_EQ(log[calls.size() + 1].params.at("access_token"), "42|CT");
}

TEST_F(PlazaStandInTest, AListComesInPagesWhoseNextLinkLeadsBackHere) {
  // A limit of 2 splits the list into a page of two and a last page of one.
  std::vector<CallOutcome> first = send({{"me/friends", "GET", {{"limit", plat::Value("2")}}}}, false);
  ASSERT_FALSE(first[0].error);
  ASSERT_EQ(first[0].result["data"].size(), 2u);
  const std::string next = first[0].result["paging"]["next"].stringValue();
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // for a prefix.
  ASSERT_EQ(next.rfind("https://graph." + server.baseDomain() + "/v2.0/me/friends?", 0), 0u) << next;
  EXPECT_NE(next.find("limit=2"), std::string::npos);

  std::string body;
  // An empty body means that no answer has come yet. An answer without data is therefore stored as
  // "(none)", or the wait below would run until it gave up.
  auto connection = PZURLConnection::create(next, [&](PZURLConnection&, const std::optional<plat::Error>& error,
                                                       const std::optional<plat::URLResponse>&,
                                                       const PZURLConnection::DataPtr& data) {
    EXPECT_FALSE(error);
    body = data ? std::string(data->begin(), data->end()) : "(none)";
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return !body.empty(); }));
  const plat::Value second = plat::parseJson(body);
  ASSERT_EQ(second["data"].size(), 1u);
  EXPECT_EQ(second["data"][0]["name"], plat::Value("Di Sample"));
  EXPECT_TRUE(second["paging"].isNull());  // the last page
  // The client's request and the followed link both count as hits on the same path.
  EXPECT_EQ(server.graphHits("/me/friends"), 2);
}

TEST_F(PlazaStandInTest, TroubleOnDemandFailsHoldsOrCutsTheNextRequests) {
  server.setTrouble("/me", Trouble{.status = 503}, 2);
  std::vector<CallOutcome> outcomes = send({{"me", "GET", {}}, {"me", "GET", {}}, {"me", "GET", {}}}, false);
  // They race; two of them meet the trouble.
  std::multiset<int64_t> statuses;
  for (const CallOutcome& o : outcomes) statuses.insert(o.status());
  EXPECT_EQ(statuses, (std::multiset<int64_t>{200, 503, 503}));

  // A batch entry fails alone; the batch goes through.
  server.setTrouble("/me/friends", Trouble{.status = 500});
  outcomes = send({{"me", "GET", {}}, {"me/friends", "GET", {}}}, true);
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_EQ(outcomes[1].status(), 500);

  server.setTrouble("/me", Trouble{.closeAfter = 5});
  const int before = server.graphHits("/me");
  outcomes = send({{"me", "GET", {}}}, false);
  // The hit is counted even though the answer breaks off after five bytes, so the request did
  // reach the server.
  EXPECT_EQ(server.graphHits("/me"), before + 1);
  ASSERT_TRUE(outcomes[0].error);  // the body was cut short
  EXPECT_TRUE(outcomes[0].result.isNull());

  // A batch is sent to the path "/", so this holds back the answer to the batch as a whole.
  server.setTrouble("/", Trouble{.hold = true});
  bool called = false;
  auto held = PZRequestConnection::create();
  held->addRequest(std::make_shared<PZRequest>(nullptr, "me"),
                   [&](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr&, const std::optional<plat::Error>&) {
                     called = true;
                   });
  // Without a handler, this request is here to make the connection send a batch; a request on its
  // own would go to its own path and miss the trouble set on "/".
  held->addRequest(std::make_shared<PZRequest>(nullptr, "me/friends"), nullptr);
  held->start();
  // The second batch of this test, after the one with the failing entry. It is counted on arrival,
  // while its answer is still held, which makes the check that follows meaningful.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.batches() == 2; }));
  EXPECT_FALSE(called);
  server.release();
  ASSERT_TRUE(runMainLoopUntil([&] { return called; }));

  // A late answer is still a whole one: the call ends without an error.
  server.setTrouble("/me", Trouble{.delaySeconds = 0.05});
  outcomes = send({{"me", "GET", {}}}, false);
  EXPECT_FALSE(outcomes[0].error);
}

}  // namespace
