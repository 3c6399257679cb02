// Batches of operations, archived operations and copies, against servers
// started here on 127.0.0.1. The main run loop runs until the awaited state
// arrives, bounded by a deadline a passing run never reaches.
#include <gtest/gtest.h>

#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "net/URLArchiving.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "support/LoopbackWait.h"

namespace {

using testsupport::Body;
using testsupport::LoopbackServer;
using Operation = std::shared_ptr<NKURLConnectionOperation>;

using networkingtest::runUntil;

// Secure coding is switched on before encoding. The operation goes in under "root", the key
// unarchiveOperation reads, and encoding has an effect on the operation itself: one that is
// running gets paused.
std::string archiveOperation(const NKURLConnectionOperation& operation) {
  plat::KeyedArchiver archiver;
  archiver.setRequiresSecureCoding(true);
  archiver.encodeObject("root", operation);
  return archiver.finishEncoding();
}

// Gives null at whichever step fails: unreadable bytes, no "root" item of an allowed class, an
// item that is not an object, or an operation that refuses to decode. Tests can therefore treat
// null as "refused".
Operation unarchiveOperation(const std::string& bytes,
                             std::vector<std::string> allowed = NKURLConnectionOperation::archiveClasses()) {
  auto reader = plat::KeyedUnarchiver::create(bytes, plat::KeyedUnarchiver::Mode::Objects);
  if (!reader) return nullptr;
  reader->setRequiresSecureCoding(true);
  auto item = reader->topLevel().decodeItemOfClasses("root", allowed);
  if (!item || !std::holds_alternative<plat::KeyedUnarchiver::ObjectDecoder>(*item)) return nullptr;
  return NKURLConnectionOperation::decode(std::get<plat::KeyedUnarchiver::ObjectDecoder>(*item));
}

std::string text(const std::optional<plat::Value::Data>& data) {
  return data ? std::string(data->begin(), data->end()) : "(none)";
}

class NKOperationBatchArchiveCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useRealTime(); }
};

// Three operations and a batch around them: progress must go 1 of 3, 2 of 3, 3 of 3, and the
// completion must come once, after the success and failure blocks of the operations.
TEST_F(NKOperationBatchArchiveCopyTest, ABatchReportsEachCompletionAndCompletesOnceAfterEveryBlock) {
  // One server per operation, each holding its body, so that the
  // operations finish one at a time in a known order.
  LoopbackServer servers[3];
  for (int i = 0; i < 3; ++i) {
    Body body{i == 2 ? R"({"error":"gone"})" : R"({"n":1})", "application/json"};
    // Holds the body from its first byte, so an operation cannot finish until its own server is
    // released.
    body.holdAfter = 0;
    if (i == 2) body.status = 404;  // a failure counts as well
    servers[i].serve("/item", body);
  }
  int successes = 0, failures = 0;
  std::vector<std::pair<size_t, size_t>> progress;
  std::vector<std::string> order;
  int completions = 0;
  std::vector<Operation> operations;
  for (auto& server : servers) {
    auto operation = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server.url("/item")));
    operation->setResponseSerializer(NKJSONResponseSerializer::serializer());
    // These blocks and the batch's own write to one list, which is how the test can tell that
    // "completion" comes last.
    operation->setCompletionBlockWithSuccess(
        [&](NKHTTPRequestOperation&, const NKResponseObject&) { ++successes, order.push_back("success"); },
        [&](NKHTTPRequestOperation&, const plat::Error&) { ++failures, order.push_back("failure"); });
    operations.push_back(operation);
  }
  std::vector<Operation> completed;
  auto batch = NKURLConnectionOperation::batchOfRequestOperations(
      operations,
      [&](size_t finished, size_t total) {
        EXPECT_TRUE(plat::isMainThread());
        progress.emplace_back(finished, total);
      },
      [&](const std::vector<Operation>& all) {
        EXPECT_TRUE(plat::isMainThread());
        ++completions;
        completed = all;
        order.push_back("completion");
      });
  // The fourth entry is the batch's closing operation. It depends on the three requests, so the
  // queue cannot run it before they have finished.
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[3]->dependencies().size(), 3u);
  plat::OperationQueue queue;
  for (const auto& operation : batch) queue.addOperation(operation);

  for (size_t i = 0; i < 3; ++i) {
    // Releasing one server at a time and waiting for its progress entry fixes the order: after
    // round i there are i + 1 entries and the newest reads (i + 1, 3).
    servers[i].release();
    ASSERT_TRUE(runUntil([&] { return progress.size() == i + 1; })) << i;
    EXPECT_EQ(progress[i], std::make_pair(i + 1, size_t{3}));
  }
  ASSERT_TRUE(runUntil([&] { return completions == 1; }));
  EXPECT_EQ(successes, 2);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(order.back(), "completion");
  // The completion gets the same operation objects in the order they were handed in.
  EXPECT_EQ(completed, operations);
  // With the queue drained, a second completion would have been started by now, so the count is
  // checked again.
  queue.waitUntilAllOperationsAreFinished();
  runUntil([] { return true; });
  EXPECT_EQ(completions, 1);
}

TEST_F(NKOperationBatchArchiveCopyTest, AnEmptyBatchCompletesEmptyOnTheMainQueue) {
  bool called = false;
  auto batch = NKURLConnectionOperation::batchOfRequestOperations({}, nullptr, [&](const std::vector<Operation>& all) {
    EXPECT_TRUE(plat::isMainThread());
    EXPECT_TRUE(all.empty());
    called = true;
  });
  // With no requests the batch is just its closing operation, which has nothing to wait for.
  ASSERT_EQ(batch.size(), 1u);
  plat::OperationQueue queue;
  queue.addOperation(batch[0]);
  ASSERT_TRUE(runUntil([&] { return called; }));
  // Without blocks nothing is called and nothing fails.
  plat::OperationQueue other;
  other.addOperation(NKURLConnectionOperation::batchOfRequestOperations({}, nullptr, nullptr)[0]);
  other.waitUntilAllOperationsAreFinished();
}

TEST_F(NKOperationBatchArchiveCopyTest, AnOperationPausedMidBodyDecodesReadyAndResumesToTheWholeBody) {
  LoopbackServer server;
  std::string body;
  // Counting numbers make the body differ from place to place, so a part fetched from a wrong
  // offset would show when the whole is compared. A body of one repeated letter would hide it.
  for (int i = 0; body.size() < 64 * 1024; ++i) body += std::to_string(i) + ",";
  Body held{body, "application/octet-stream", "\"v1\""};
  // Half of the 64 KiB is sent and the rest held, so the operation stops at exactly 32768 bytes,
  // the number the range and length checks below rest on.
  held.holdAfter = 32 * 1024;
  server.serve("/file", held);

  auto source = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server.url("/file")));
  source->start();
  ASSERT_TRUE(runUntil([&] { return source->totalBytesRead() >= 32 * 1024; }));
  const std::string bytes = archiveOperation(*source);
  EXPECT_TRUE(source->isPaused());  // archiving paused it

  Operation decoded = unarchiveOperation(bytes);
  ASSERT_TRUE(decoded);
  auto http = std::dynamic_pointer_cast<NKHTTPRequestOperation>(decoded);
  ASSERT_TRUE(http);
  EXPECT_TRUE(decoded->isReady());
  // The decoded request asks for what is missing: with 32768 bytes already in hand, offsets 0 to
  // 32767, the next one is 32768. If-Range carries the entity tag of the first response, so the
  // server sends a part just when the file is still the same.
  EXPECT_EQ(decoded->request().valueForHTTPHeaderField("Range"), "bytes=32768-");
  EXPECT_EQ(decoded->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
  ASSERT_TRUE(decoded->response());
  // The response comes from the interrupted request, hence 200 and not the 206 of a partial one.
  EXPECT_EQ(decoded->response()->statusCode(), 200);
  EXPECT_EQ(text(decoded->responseData()), body.substr(0, 32 * 1024));
  EXPECT_EQ(decoded->totalBytesRead(), 32 * 1024);

  // Resumed, it fetches the rest and ends with the whole body.
  std::optional<NKResponseObject> result;
  http->setCompletionBlockWithSuccess([&](NKHTTPRequestOperation&, const NKResponseObject& o) { result = o; },
                                      nullptr);
  decoded->start();
  server.release();
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  const auto& data = result->value().dataValue();
  // Comparing the full body proves that the new bytes were appended to the archived half and
  // neither replaced nor repeated it.
  EXPECT_EQ(std::string(data.begin(), data.end()), body);
  EXPECT_EQ(server.requests("/file").back().header("Range"), "bytes=32768-");
  // The source is still paused by the archiving and would otherwise be left unfinished.
  source->cancel();
}

TEST_F(NKOperationBatchArchiveCopyTest, FinishedAndFailedOperationsDecodeReadyWithTheirOutcome) {
  LoopbackServer server;
  server.serve("/preset", {"<plist/>", "application/x-plist"});
  auto finished = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server.url("/preset")));
  finished->setResponseSerializer(NKPropertyListResponseSerializer::serializerWithFormat(200, 0));
  finished->start();
  ASSERT_TRUE(runUntil([&] { return finished->isFinished(); }));
  // The byte count may arrive after the operation reads as finished, so it has its own wait;
  // "<plist/>" is 8 bytes long.
  ASSERT_TRUE(runUntil([&] { return finished->totalBytesRead() == 8; }));

  auto cancelled = std::make_shared<NKURLConnectionOperation>(plat::URLRequest(server.url("/never")));
  // Cancelled before it starts, the operation finishes with an error and without asking the
  // server, as the hit count at the end confirms.
  cancelled->cancel();
  cancelled->start();
  ASSERT_TRUE(runUntil([&] { return cancelled->isFinished(); }));

  Operation back = unarchiveOperation(archiveOperation(*finished));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isReady());
  EXPECT_EQ(text(back->responseData()), "<plist/>");
  EXPECT_EQ(back->totalBytesRead(), 8);
  EXPECT_EQ(back->response()->allHeaderFields().value("Content-Type"), "application/x-plist");
  EXPECT_FALSE(back->error());
  // The cast checks that the serializer came back as its own class, and the format that its
  // setting came along.
  auto serializer = std::dynamic_pointer_cast<NKPropertyListResponseSerializer>(
      std::static_pointer_cast<NKHTTPRequestOperation>(back)->responseSerializer());
  ASSERT_TRUE(serializer);
  EXPECT_EQ(serializer->format(), 200u);

  Operation failed = unarchiveOperation(archiveOperation(*cancelled));
  ASSERT_TRUE(failed);
  // A plain operation must decode as a plain one, not as the HTTP subclass.
  EXPECT_FALSE(std::dynamic_pointer_cast<NKHTTPRequestOperation>(failed));
  EXPECT_TRUE(failed->isReady());
  ASSERT_TRUE(failed->error());
  // -999 is the URL loading system's code for a cancelled request.
  EXPECT_EQ(failed->error()->code(), -999);
  EXPECT_FALSE(failed->response());
  EXPECT_EQ(server.hits("/never"), 0);
}

TEST_F(NKOperationBatchArchiveCopyTest, DecodingNamesTheClassesItAllows) {
  auto plain = std::make_shared<NKURLConnectionOperation>(plat::URLRequest("http://127.0.0.1:9/x"));
  // The list names the subclass alone, and a plain operation is not one, so it is turned away. The
  // default list lets the same kind of archive through.
  EXPECT_FALSE(unarchiveOperation(archiveOperation(*plain), {"NKHTTPRequestOperation"}));
  EXPECT_TRUE(unarchiveOperation(archiveOperation(*plain)));

  // A request entry that is some other object is refused.
  struct Forged : plat::KeyedArchiver::Encodable {
    // The forged object claims the class names of a real HTTP operation, so it passes the check on
    // "root"; the refusal has to come from decoding its "request" entry, which holds an error.
    std::vector<std::string> archiveClassChain() const override {
      return {"NKHTTPRequestOperation", "NKURLConnectionOperation"};
    }
    void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
      encoder.encodeObject("request", plat::ArchivedError(error));
    }
    plat::Error error{"d", 1};
  };
  plat::KeyedArchiver archiver;
  archiver.encodeObject("root", Forged());
  EXPECT_FALSE(unarchiveOperation(archiver.finishEncoding()));
}

TEST_F(NKOperationBatchArchiveCopyTest, CopiesKeepThePolicyAndTakeBlocksOnlyForAPlainOperation) {
  LoopbackServer server;
  server.serve("/data", {std::string(4096, 'x'), "application/octet-stream"});
  struct Case {
    bool http;
    bool progressExpected;
  };
  // The same steps run for both kinds. The last field says whether the copy should call the
  // source's progress block: yes for the plain operation, no for the HTTP one.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.http ? "HTTP" : "plain");
    plat::URLRequest request(server.url("/data"));
    Operation source = c.http ? std::make_shared<NKHTTPRequestOperation>(request)
                              : std::make_shared<NKURLConnectionOperation>(request);
    auto policy = std::make_shared<NKSecurityPolicy>();
    policy->setSSLPinningMode(NKSSLPinningModeCertificate);
    source->setSecurityPolicy(policy);
    auto queue = plat::DispatchQueue::create("copy-test", plat::DispatchQueue::Kind::Serial);
    source->setCompletionQueue(queue);
    source->setCredential(plat::URLCredential("user", "secret"));
    source->setUserInfo(plat::Value("mine"));
    int progressCalls = 0;
    // The source is not started, so each call counted here must come from the copy.
    source->setDownloadProgressBlock([&](int64_t, int64_t, int64_t) { ++progressCalls; });
    if (c.http) {
      std::static_pointer_cast<NKHTTPRequestOperation>(source)->setResponseSerializer(
          NKJSONResponseSerializer::serializerWithReadingOptions(3));
    }

    Operation copy = source->copy();
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<NKHTTPRequestOperation>(copy)), c.http);
    // Policy and queue are shared with the source, as the same objects; credential and user info
    // stay behind.
    EXPECT_EQ(copy->securityPolicy(), policy);
    EXPECT_EQ(copy->completionQueue(), queue);
    EXPECT_FALSE(copy->credential());
    EXPECT_TRUE(copy->userInfo().isNull());
    EXPECT_FALSE(copy->completionBlock());
    if (c.http) {
      auto serializer = std::static_pointer_cast<NKHTTPRequestOperation>(copy)->responseSerializer();
      // An HTTP copy has a serializer of its own with equal settings, so changing one operation's
      // serializer does not reach the other.
      EXPECT_NE(serializer, std::static_pointer_cast<NKHTTPRequestOperation>(source)->responseSerializer());
      EXPECT_EQ(std::dynamic_pointer_cast<NKJSONResponseSerializer>(serializer)->readingOptions(), 3u);
    }
    copy->start();
    ASSERT_TRUE(runUntil([&] { return copy->isFinished() && copy->totalBytesRead() == 4096; }));
    EXPECT_EQ(progressCalls > 0, c.progressExpected);
  }
}

}  // namespace
