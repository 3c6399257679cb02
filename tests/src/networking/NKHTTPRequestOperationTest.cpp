/*
 * Exercises HTTP operations end to end over real loopback connections: decoding, size limits,
 * pause and resume, output streams, redirects, logins, server trust and completion groups. A
 * typical test sets up a LoopbackServer, builds an operation whose blocks write into a local
 * outcome record, starts it, and pumps the main run loop until that record is filled. The fixture
 * counts started and finished notices per operation alongside. A separate test at the end restarts
 * this very program to check that a busy decoding queue does not keep the process alive.
 */
#include "networking/NKHTTPRequestOperation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKURLSessionManagerTaskDelegate.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "net/URLError.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

// Requests go to servers started here on 127.0.0.1. The main run loop runs
// until the outcome arrives, bounded by a deadline a passing run never reaches.
namespace {

using plat::Value;
using testsupport::Body;
using testsupport::LoopbackServer;

// In seconds, on the clock of hostTimeSeconds; runUntil adds it to the time at which the wait
// begins.
constexpr double kBound = 20.0;

// What the completion blocks of one operation reported. Calls are counted rather than flagged, so
// a block that runs twice, or both blocks running, shows up as a sum above 1. The error stays
// empty unless the failure block ran, which is why tests check the counts before they dereference
// it.
struct OperationOutcome {
  int successes = 0;
  int failures = 0;
  NKResponseObject object;
  std::optional<plat::Error> error;
  bool done() const { return successes + failures > 0; }
};

// Counts notices by name and by the address of the posting object, so one pair of observers serves
// however many operations a test creates.
class NKHTTPRequestOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useRealTime();
    for (const char* name : {NKOperationStartedNotification, NKOperationFinishedNotification}) {
      tokens_.push_back(plat::NotificationCenter::defaultCenter().addObserverForName(
          name, nullptr, [this](const plat::Notification& n) { ++posted_[{n.name, n.object}]; }));
    }
  }
  void TearDown() override {
    // The handlers capture this, so they have to be gone before the fixture is destroyed; a notice
    // arriving later would write into a dead map.
    for (auto token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
    // Some tests install their own certificate authority. The setting is static and outlives the
    // fixture, so it is put back here for whichever test comes next, even when an assertion ended
    // the test early.
    plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
  }

  // Pumps the main run loop in slices of at most 0.05 s and tests the condition before each slice.
  // It returns false once the deadline has passed, so callers wrap it in ASSERT_TRUE to stop
  // before reading an outcome that never came.
  static bool runUntil(const std::function<bool()>& done) {
    const double deadline = plat::hostTimeSeconds() + kBound;
    while (!done()) {
      if (plat::hostTimeSeconds() > deadline) return false;
      plat::RunLoop::main().runOnce(0.05);
    }
    // Run what is already queued behind the outcome as well.
    while (plat::RunLoop::main().runOnce(0)) {
    }
    // Reached after the queue has drained, so a surplus completion or notice already queued is
    // counted before the caller checks for exact numbers.
    return true;
  }

  // The blocks hold outcome by reference, so it must outlive the operation's callbacks. Tests
  // declare it before the operation, which also means it is destroyed after their own handle to
  // it.
  static std::shared_ptr<NKHTTPRequestOperation> operation(
      const std::string& url, OperationOutcome& outcome,
      std::shared_ptr<NKHTTPResponseSerializer> serializer = NKJSONResponseSerializer::serializer()) {
    auto op = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(url));
    op->setResponseSerializer(std::move(serializer));
    op->setCompletionBlockWithSuccess(
        [&outcome](NKHTTPRequestOperation&, const NKResponseObject& object) {
          ++outcome.successes;
          outcome.object = object;
        },
        [&outcome](NKHTTPRequestOperation&, const plat::Error& error) {
          ++outcome.failures;
          outcome.error = error;
        });
    return op;
  }

  // Indexing the map inserts a zero for a pair not seen yet, so asking about a notice that was
  // never posted gives 0.
  int posted(const char* name, const void* op) { return posted_[{name, op}]; }

 private:
  std::vector<plat::NotificationCenter::Token> tokens_;
  std::map<std::pair<std::string, const void*>, int> posted_;  // main thread only
};

TEST_F(NKHTTPRequestOperationTest, JSONRepliesSucceedOrFailWithTheirDecodedBody) {
  LoopbackServer server;
  server.serve("/ok", {R"({"tuning":440})", "application/json"});
  // Valid JSON under an error status: the status alone must turn the reply into a failure, while
  // the body still decodes.
  Body missing{R"({"message":"no such preset"})", "application/json"};
  missing.status = 404;
  server.serve("/missing", missing);
  server.serve("/page", {"<html></html>", "text/html"});
  // The name ends in the single byte E9, which is not valid UTF-8 on its own. The charset
  // parameter makes it an e with acute accent, expected below as the UTF-8 pair C3 A9.
  server.serve("/latin", {"{\"name\":\"Ren\xe9\"}", "application/json; charset=ISO-8859-1"});

  struct Case {
    const char* path;
    // Empty when nothing can be decoded, as for the HTML page, whose content type the JSON
    // serializer refuses.
    std::optional<Value> object;
    int64_t errorCode;  // 0: success
  };
  const Case cases[] = {
      {"/ok", Value(Value::Dictionary{{"tuning", 440}}), 0},
      {"/missing", Value(Value::Dictionary{{"message", "no such preset"}}), NKErrorBadServerResponse},
      {"/page", std::nullopt, NKErrorCannotDecodeContentData},
      {"/latin", Value(Value::Dictionary{{"name", "Ren\xc3\xa9"}}), 0},
  };
  for (const Case& c : cases) {
    OperationOutcome outcome;
    auto op = operation(server.url(c.path), outcome);
    op->start();
    // The finished notice and the outcome travel separately; wait for both.
    ASSERT_TRUE(runUntil([&] { return outcome.done() && posted(NKOperationFinishedNotification, op.get()) == 1; }))
        << c.path;
    EXPECT_EQ(outcome.successes + outcome.failures, 1) << c.path;
    if (c.errorCode == 0) {
      EXPECT_EQ(outcome.successes, 1) << c.path;
      EXPECT_EQ(outcome.object.value(), *c.object) << c.path;
      EXPECT_FALSE(op->error()) << c.path;
    } else {
      // Asserted rather than expected, because the following lines dereference the error, which is
      // set by the failure block alone.
      ASSERT_EQ(outcome.failures, 1) << c.path;
      EXPECT_EQ(outcome.error->domain(), NKNetworkingErrorDomain) << c.path;
      EXPECT_EQ(outcome.error->code(), c.errorCode) << c.path;
      // A failed reply keeps whatever its body decoded to.
      EXPECT_EQ(static_cast<bool>(op->responseObject()), c.object.has_value()) << c.path;
      if (c.object) {
        EXPECT_EQ(op->responseObject().value(), *c.object) << c.path;
      }
    }
    EXPECT_EQ(posted(NKOperationStartedNotification, op.get()), 1) << c.path;
    EXPECT_EQ(posted(NKOperationFinishedNotification, op.get()), 1) << c.path;
  }
}

TEST_F(NKHTTPRequestOperationTest, PropertyListFilesDecode) {
  LoopbackServer server;
  server.serveFixtures(std::string(ZELVO_FIXTURES_DIR) + "/networking");
  OperationOutcome outcome;
  auto op = operation(server.url("/fixtures/preset.plist"), outcome, NKPropertyListResponseSerializer::serializer());
  op->start();
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  // The text after << is evaluated only when the check fails, so the empty error of a successful
  // run is not dereferenced.
  ASSERT_EQ(outcome.successes, 1) << outcome.error->localizedDescription();
  EXPECT_EQ(outcome.object.value(), Value(Value::Dictionary{{"Title", "Baroque"}, {"A4", 415}}));
}

// The body kept in memory stops at the operation's ceiling (8 MB unless
// set, copies keep it) and the failure block hears why.
TEST_F(NKHTTPRequestOperationTest, ABodyPastTheCeilingFailsTheOperationInsteadOfFillingMemory) {
  LoopbackServer server;
  // The reply has no end, so the operation can finish only by giving up at its ceiling; waiting
  // for the whole body would run into the deadline.
  server.serveRepeated("/endless", "[1,", testsupport::kEndless, false, "application/json");
  server.serve("/ok", {R"([1,2])", "application/json"});
  struct Case {
    const char* path;
    std::optional<uint64_t> ceiling;  // nothing: the default
    bool fails;
  };
  // The body [1,2] is five bytes long. A ceiling of 5 lets it through and 4 does not, which pins
  // the limit as inclusive. The endless body is tried with both the default and a small explicit
  // ceiling.
  const Case cases[] = {
      {"/endless", std::nullopt, true}, {"/endless", 4096, true}, {"/ok", 5, false}, {"/ok", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.ceiling.value_or(0)));
    OperationOutcome outcome;
    auto op = operation(server.url(c.path), outcome);
    if (c.ceiling) op->setMaximumResponseLength(*c.ceiling);
    // Checked on a copy before the start, so one line covers both the value in force and the fact
    // that copying preserves it.
    EXPECT_EQ(op->copy()->maximumResponseLength(), c.ceiling.value_or(plat::kDefaultReplyCeiling));
    op->start();
    ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
    if (!c.fails) {
      EXPECT_EQ(outcome.successes, 1);
      continue;
    }
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->code(), plat::kURLErrorDataLengthExceedsMaximum);
    // The bytes gathered before the limit was hit are dropped, not offered as a truncated body.
    EXPECT_FALSE(op->responseData());
  }
}

TEST_F(NKHTTPRequestOperationTest, ReplacingTheSerializerDecodesAgain) {
  LoopbackServer server;
  server.serve("/ok", {R"([1,2])", "application/json"});
  OperationOutcome outcome;
  auto op = operation(server.url("/ok"), outcome);
  op->start();
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  EXPECT_TRUE(op->responseObject().value().isArray());
  // The operation has already finished and is not started again, so the new result has to come
  // from the body it kept. The array decoded a moment ago must not survive as a cached answer: the
  // plain serializer yields the five raw bytes instead.
  op->setResponseSerializer(NKHTTPResponseSerializer::serializer());
  EXPECT_EQ(op->responseObject().value(), Value(Value::Data{'[', '1', ',', '2', ']'}));
  EXPECT_EQ(op->responseString(), "[1,2]");
  // The reply named no charset, so this is the encoding reported in its absence.
  EXPECT_EQ(op->responseStringEncoding(), "UTF-8");
}

TEST_F(NKHTTPRequestOperationTest, CancelBeforeStartFailsOnceWithTheCancellationError) {
  LoopbackServer server;
  server.serve("/ok", {"{}", "application/json"});
  OperationOutcome outcome;
  auto op = operation(server.url("/ok"), outcome);
  // Cancelling first still leads to a completion: the failure block and the finished notice arrive
  // once each. No started notice is posted and no request reaches the server.
  op->cancel();
  op->start();
  ASSERT_TRUE(runUntil([&] { return outcome.done() && posted(NKOperationFinishedNotification, op.get()) == 1; }));
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.successes, 0);
  EXPECT_EQ(outcome.error->domain(), plat::kURLErrorDomain);
  EXPECT_EQ(outcome.error->code(), plat::kURLErrorCancelled);
  // The error carries the address of the request although no connection was made for it.
  EXPECT_EQ(outcome.error->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), server.url("/ok"));
  EXPECT_EQ(posted(NKOperationStartedNotification, op.get()), 0);
  EXPECT_EQ(posted(NKOperationFinishedNotification, op.get()), 1);
  EXPECT_EQ(server.hits("/ok"), 0);
  // Nothing changes a finished operation.
  op->cancel();
  op->pause();
  op->resume();
  EXPECT_TRUE(op->isFinished());
  EXPECT_NE(op->description().find("state: isFinished, cancelled: YES"), std::string::npos);
}

TEST_F(NKHTTPRequestOperationTest, PauseAndResumeMidBodyFetchesTheRestByRange) {
  LoopbackServer server;
  std::string body;
  // Counts upwards, giving "0,1,2," and so on until at least 64 KiB are filled. Because the text
  // does not repeat in short cycles, a second half joined at the wrong offset would differ from
  // the original.
  for (int i = 0; body.size() < 64 * 1024; ++i) body += std::to_string(i) + ",";
  // The third value is the entity tag. The operation needs it to ask for the remainder of this
  // same version, and it returns below as If-Range.
  Body held{body, "application/octet-stream", "\"v1\""};
  // The server stalls halfway, which keeps the first transfer from completing before the test can
  // pause it.
  held.holdAfter = 32 * 1024;
  server.serve("/file", held);

  OperationOutcome outcome;
  auto op = operation(server.url("/file"), outcome, NKHTTPResponseSerializer::serializer());
  op->start();
  ASSERT_TRUE(runUntil([&] { return op->totalBytesRead() >= 32 * 1024; }));
  op->pause();
  EXPECT_TRUE(op->isPaused());
  // Pausing rewrites the request for the later resume. With 32768 bytes read, numbered 0 to 32767,
  // the next one wanted is 32768. If-Range asks for the whole body instead should the entity have
  // changed.
  EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=32768-");
  EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
  op->start();  // only resume leaves the paused state
  EXPECT_TRUE(op->isPaused());
  op->resume();
  // Released after the resume, so the first transfer could not run to its end while the test was
  // still examining the paused state.
  server.release();
  // The operation runs twice, before the pause and after the resume, and each run has its own
  // started and finished notice. Waiting for the second finished notice keeps the counts below
  // from being read too early.
  ASSERT_TRUE(runUntil([&] { return outcome.done() && posted(NKOperationFinishedNotification, op.get()) == 2; }))
      << op->description() << "; requests: " << server.hits("/file") << "; finished notices: "
      << posted(NKOperationFinishedNotification, op.get()) << "; outcome: " << outcome.done();
  ASSERT_EQ(outcome.successes, 1) << outcome.error->localizedDescription();
  const Value::Data& got = outcome.object.value().dataValue();
  EXPECT_EQ(std::string(got.begin(), got.end()), body);
  EXPECT_EQ(server.hits("/file"), 2);
  EXPECT_EQ(posted(NKOperationStartedNotification, op.get()), 2);
  EXPECT_EQ(posted(NKOperationFinishedNotification, op.get()), 2);
}

TEST_F(NKHTTPRequestOperationTest, ARangeAnsweredWithTheWholeBodyStartsTheOutputOver) {
  LoopbackServer server;
  server.serve("/file", {"the whole new body", "text/plain", "\"v2\""});
  testsupport::TempDir dir;
  const std::string path = dir / "partial";
  // Exactly ten bytes, matching the range request for byte 10 onwards, as if an earlier download
  // had stopped there.
  testsupport::writeFile(path, "stale part");

  plat::URLRequest request(server.url("/file"));
  request.setValue("bytes=10-", "Range");
  request.setValue("\"v1\"", "If-Range");  // the entity changed since
  // Built without the helper because the range headers have to be on the request from the
  // beginning.
  auto op = std::make_shared<NKHTTPRequestOperation>(request);
  op->setOutputStream(plat::OutputStream::toFile(path, true));
  OperationOutcome outcome;
  op->setCompletionBlockWithSuccess([&](NKHTTPRequestOperation&, const NKResponseObject&) { ++outcome.successes; },
                                    [&](NKHTTPRequestOperation&, const plat::Error& e) {
                                      ++outcome.failures;
                                      outcome.error = e;
                                    });
  op->start();
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  EXPECT_EQ(outcome.successes, 1);
  // Status 200 rather than 206 means the reply holds the whole entity. Writing it behind the ten
  // old bytes would mix two versions, so the file must contain the new body alone.
  EXPECT_EQ(op->response()->statusCode(), 200);
  EXPECT_EQ(testsupport::readFile(path), "the whole new body");
  EXPECT_FALSE(op->responseData());  // a file stream keeps the body
}

// A stream that fails in one of the ways a sink can.
class FaultyStream : public plat::OutputStream {
 public:
  // The first fault reports no room, the second accepts zero bytes, and the third sets an error of
  // its own. The last one writes normally; it matters only when output already begun has to be
  // restarted, for which this class overrides nothing.
  enum class Fault { NoSpaceWithoutError, WriteTakesNothing, WriteFailsWithError, CannotStartOver };
  explicit FaultyStream(Fault fault) : fault_(fault) {}
  void open() override { setStatus(plat::StreamStatus::Open); }
  void close() override { setStatus(plat::StreamStatus::Closed); }
  bool hasSpaceAvailable() override { return fault_ != Fault::NoSpaceWithoutError; }
  long write(const uint8_t*, size_t length) override {
    switch (fault_) {
      case Fault::WriteTakesNothing: return 0;
      case Fault::WriteFailsWithError:
        // The error is recorded before -1 is returned, so a caller seeing the failed write can
        // already find the reason on the stream.
        fail(plat::Error("test.stream", 7));
        return -1;
      default: return static_cast<long>(length);
    }
  }

 private:
  Fault fault_;
};

TEST_F(NKHTTPRequestOperationTest, AStreamThatTakesNoBytesFailsTheRequestWithItsError) {
  LoopbackServer server;
  server.serve("/file", {std::string(100000, 'b'), "text/plain", "\"v2\""});
  struct Case {
    const char* name;
    std::function<std::shared_ptr<plat::OutputStream>()> stream;
    bool ranged;
    std::string domain;
    int64_t code;
  };
  using Fault = FaultyStream::Fault;
  // Returns a factory rather than a stream, so that a stream is created when its case runs. The
  // fault is captured by value because the factory outlives this call.
  auto faulty = [](Fault f) { return [f] { return std::make_shared<FaultyStream>(f); }; };
  // Two sources of error are told apart. A stream that stops accepting bytes without giving a
  // reason is reported as ENOSPC, while one that set its own error, here test.stream with code 7,
  // has it passed on unchanged. Writes to /dev/full fail with ENOSPC on Linux.
  const Case cases[] = {
      {"a full device", [] { return plat::OutputStream::toFile("/dev/full", false); }, false, plat::kPOSIXErrorDomain,
       ENOSPC},
      {"no space, no error", faulty(Fault::NoSpaceWithoutError), false, plat::kPOSIXErrorDomain, ENOSPC},
      {"a write of nothing", faulty(Fault::WriteTakesNothing), false, plat::kPOSIXErrorDomain, ENOSPC},
      {"a failing write", faulty(Fault::WriteFailsWithError), false, "test.stream", 7},
      {"whole body, stream cannot start over", faulty(Fault::CannotStartOver), true, plat::kPOSIXErrorDomain, ESPIPE},
  };
  for (const Case& c : cases) {
    OperationOutcome outcome;
    auto op = operation(server.url("/file"), outcome, NKHTTPResponseSerializer::serializer());
    // The tag v1 does not match the server's v2, so a request for byte 5 onwards is answered with
    // the full body. The operation then has to start the output over, and a stream unable to do
    // that must end in ESPIPE, not in a misplaced body.
    if (c.ranged) {
      plat::URLRequest request = op->request();
      request.setValue("bytes=5-", "Range");
      request.setValue("\"v1\"", "If-Range");
      op->setRequest(request);
    }
    op->setOutputStream(c.stream());
    op->start();
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << c.name;
    EXPECT_EQ(outcome.failures, 1) << c.name;
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->domain(), c.domain) << c.name;
    EXPECT_EQ(outcome.error->code(), c.code) << c.name;
  }
}

TEST_F(NKHTTPRequestOperationTest, RedirectsAreFollowedAndLoginsAnsweredOnce) {
  LoopbackServer server;
  server.redirect("/latest", "/files/v3");
  server.serve("/files/v3", {"v3", "text/plain"});
  int asked = 0;
  server.handle("/private", [&asked](const testsupport::RecordedRequest& request) {
    // Counted before the header is examined, so the first attempt without a login and the later
    // one with it both add to the total.
    ++asked;
    if (request.header("Authorization") == "Basic dXNlcjpwYXNz") return testsupport::Reply(200, "in");
    testsupport::Reply reply(401, "out");
    reply.headers["WWW-Authenticate"] = "Basic realm=\"r\"";
    return reply;
  });

  OperationOutcome download;
  auto follow = operation(server.url("/latest"), download, NKHTTPResponseSerializer::serializer());
  follow->start();
  ASSERT_TRUE(runUntil([&] { return download.done(); }));
  EXPECT_EQ(download.object.value(), Value(Value::Data{'v', '3'}));

  for (const char* password : {"pass", "wrong"}) {
    // The server is shared by both passes, so the count starts afresh for each password.
    asked = 0;
    OperationOutcome login;
    auto op = operation(server.url("/private"), login, NKHTTPResponseSerializer::serializer());
    op->setCredential(plat::URLCredential("user", password));
    op->start();
    ASSERT_TRUE(runUntil([&] { return login.done(); })) << password;
    EXPECT_EQ(asked, 2) << password;  // without, then once with the credential
    // A wrong password gives 401, one retry with the credential, 401 again, and then the end. The
    // second 401 is the final response; answering it once more with the same credential would go
    // round forever.
    EXPECT_EQ(op->response()->statusCode(), std::string(password) == "pass" ? 200 : 401) << password;
  }
}

TEST_F(NKHTTPRequestOperationTest, ARedirectToPlainHTTPIsFollowedOnlyWhenTheRedirectBlockReturnsItAndNeverWithTheToken) {
  const auto& certificates = testsupport::TestCertificates::shared();
  // Makes the test authority a system anchor, so the secure server is accepted and the outcome
  // depends on the redirect alone.
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  for (bool withBlock : {false, true}) {
    // Fresh servers on each pass keep the hit counts of the two variants apart.
    LoopbackServer secure(certificates.good);
    LoopbackServer plain;
    secure.redirect("/api", plain.url("/api"));
    plain.serve("/api", {"{}", "application/json"});
    OperationOutcome outcome;
    auto op = operation(secure.url("/api"), outcome);
    plat::URLRequest request = op->request();
    request.setValue("Bearer secret", "Authorization");
    op->setRequest(request);
    if (withBlock) {
      // Returning the proposed request unchanged is what permits the step down from HTTPS; without
      // a block, the request fails before the plain server is contacted.
      op->setRedirectResponseBlock(
          [](plat::URLConnection&, const plat::URLRequest& proposed, const plat::URLResponse&) { return proposed; });
    }
    op->start();
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << withBlock;
    if (!withBlock) {
      ASSERT_EQ(outcome.failures, 1);
      EXPECT_EQ(outcome.error->code(), plat::kURLErrorRequiresSecureConnection);
      EXPECT_EQ(plain.hits("/api"), 0);
      continue;
    }
    EXPECT_EQ(outcome.successes, 1);
    auto arrived = plain.requests("/api");
    // Asserted because the next line indexes the first element.
    ASSERT_EQ(arrived.size(), 1u);
    // The block passed the proposal on as it was, so the token must already have been removed from
    // it, or be removed afterwards. Otherwise it would cross the network unencrypted.
    EXPECT_FALSE(arrived[0].header("Authorization"));
  }
}

TEST_F(NKHTTPRequestOperationTest, ServersAreTrustedByTheOperationsPolicy) {
  const auto& certificates = testsupport::TestCertificates::shared();
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  // The leaf for another host appears twice, differing only in checkHost, which shows that the
  // name check and not the chain causes its rejection.
  struct Case {
    const char* name;
    const testsupport::TestIdentity* identity;
    bool checkHost;
    bool loads;
  };
  const Case cases[] = {
      {"CA, intermediate, leaf", &certificates.good, true, true},
      {"self-signed", &certificates.selfSigned, true, false},
      {"another host's leaf", &certificates.otherHost, true, false},
      {"another host's leaf, host not checked", &certificates.otherHost, false, true},
  };
  for (const Case& c : cases) {
    LoopbackServer server(*c.identity);
    server.serve("/", {"{}", "application/json"});
    OperationOutcome outcome;
    auto op = operation(server.url("/"), outcome);
    auto policy = NKSecurityPolicy::defaultPolicy();
    policy->setValidatesDomainName(c.checkHost);
    op->setSecurityPolicy(policy);
    op->start();
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << c.name;
    EXPECT_EQ(outcome.successes, c.loads ? 1 : 0) << c.name;
    if (!c.loads) {
      // A server refused by the policy is reported as a cancelled request, so this code alone does
      // not mean that somebody called cancel. The zero hits show that the refusal comes before any
      // HTTP request is handled.
      EXPECT_EQ(outcome.error->code(), plat::kURLErrorCancelled) << c.name;
      EXPECT_EQ(server.hits("/"), 0) << c.name;
    }
  }
}

TEST_F(NKHTTPRequestOperationTest, CompletionGroupIsHeldUntilTheBlocksRanEvenWhenThereAreNone) {
  LoopbackServer server;
  server.serve("/ok", {"{}", "application/json"});
  auto group = std::make_shared<plat::DispatchGroup>();
  auto queue = plat::DispatchQueue::create("test.completion", plat::DispatchQueue::Kind::Serial);
  // Atomic because the block adds to it on the completion queue while the main thread reads it.
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<NKHTTPRequestOperation>> ops;
  for (bool withBlocks : {true, false}) {
    auto op = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server.url("/ok")));
    op->setResponseSerializer(NKJSONResponseSerializer::serializer());
    op->setCompletionGroup(group);
    op->setCompletionQueue(queue);
    if (withBlocks) {
      op->setCompletionBlockWithSuccess([&](NKHTTPRequestOperation&, const NKResponseObject&) { ++ran; }, nullptr);
    } else {
      // With no blocks to call, the operation still has to leave the group it entered; a missed
      // leave would keep the group's waiters blocked for good.
      op->setCompletionBlockWithSuccess(nullptr, nullptr);
    }
    ops.push_back(op);
  }
  plat::OperationQueue operations;
  for (auto& op : ops) operations.addOperation(op);
  operations.waitUntilAllOperationsAreFinished();
  // Finished operations may still have blocks pending on the completion queue, so the group is
  // polled separately, with a zero timeout to keep the run loop turning. The count is 1 because
  // just one of the two operations has a success block.
  ASSERT_TRUE(runUntil([&] { return group->wait(0) && ran.load() == 1; }));
  // Decoded although nobody asked for the object.
  EXPECT_TRUE(ops[1]->responseObject().value().isDictionary());
}

}  // namespace

namespace {

// The processing queues decode replies from anywhere, pictures among them.
// A run that ends while one decodes must end then, not when the decode
// does: the test program is started again, filtered to this test, holds a
// worker of the queue named by the variable for good and returns from
// main; this process gives it a loose 30 s to end.
constexpr const char* kHeldQueue = "ZELVO_HELD_PROCESSING_QUEUE";

TEST(NKProcessingQueues, ARunEndsWithoutWaitingForADecodeUnderWay) {
  // The variable decides which role this process plays: set, it is the restarted child; unset, it
  // is the parent that starts one child per queue. Without this branch each child would start
  // children of its own.
  if (const char* held = std::getenv(kHeldQueue)) {
    plat::DispatchQueue& queue = std::string(held) == "operation" ? NKHTTPRequestOperation::processingQueue()
                                                                  : NKURLSessionManagerTaskDelegate::processingQueue();
    std::promise<void> started;
    // The promise is a local captured by reference, which works because the block touches it once,
    // before its endless sleep, and the test waits for that moment before returning.
    queue.async([&started] {
      started.set_value();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    // Without this wait the child could leave main before the block occupied a worker, and the run
    // would prove nothing.
    started.get_future().wait();
    return;
  }
  for (const char* queue : {"operation", "session"}) {
    SCOPED_TRACE(queue);
    // On Linux this path names the running executable, so the child is the same test program. The
    // filter restricts it to this test.
    testsupport::SpawnedProgram child = testsupport::spawnProgram(
        "/proc/self/exe", {"--gtest_filter=NKProcessingQueues.ARunEndsWithoutWaitingForADecodeUnderWay"},
        {std::string(kHeldQueue) + "=" + queue});
    ASSERT_GT(child.pid, 0);
    close(child.in);
    child.in = -1;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. Polling it every 50 ms
    // lets the parent give up after 30 s, whereas a blocking wait would hang together with a stuck
    // child.
    while ((ended = waitpid(child.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ended == 0) {
      ADD_FAILURE() << "the run did not end within 30 s of returning from main while a block of the " << queue
                    << " processing queue ran";
      testsupport::finishProgram(child, true);
      continue;
    }
    // The successful wait has already reaped the child, and its number may be reused by the
    // system, so it is cleared from the record.
    child.pid = 0;
    close(child.out);
    // Both parts are needed: a child killed by a signal has no exit status to compare, and one
    // that exits by itself can still report failed tests with a nonzero status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

}  // namespace
