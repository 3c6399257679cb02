/*
 * Tests how a request manager turns a method, a reference and parameters into HTTP operations, and
 * what a copy or an archive of it keeps. In the sending tests an outcome hands its success() and
 * failure() blocks to the manager, runUntil() waits for done(), and the outcome is then compared
 * with what the server received. The tests of base addresses, copying and archiving send nothing,
 * so the host in their addresses need not exist.
 */
#include <gtest/gtest.h>

#include "networking/NKHTTPRequestOperationManager.h"
#include "networking/NKImageResponseSerializer.h"
#include "networking/NKJSONRequestSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListRequestSerializer.h"
#include "networking/NKStreamingMultipartFormData.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "support/LoopbackWait.h"

// Every request goes to a server started here on 127.0.0.1; the main run
// loop runs until the outcome arrives, bounded by a deadline a passing run
// never reaches.
namespace {

using plat::Value;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

// Successes and failures are counted, not flagged, so a result reported twice before the check
// shows as 2. The blocks capture this: the outcome must stay at its address, alive, until its
// operation has reported.
struct ManagerCallOutcome {
  int successes = 0;
  int failures = 0;
  std::optional<plat::Error> error;
  bool done() const { return successes + failures > 0; }
  NKHTTPRequestOperationManager::Success success() {
    return [this](NKHTTPRequestOperation&, const NKResponseObject&) { ++successes; };
  }
  NKHTTPRequestOperationManager::Failure failure() {
    return [this](NKHTTPRequestOperation&, const plat::Error& e) {
      ++failures;
      error = e;
    };
  }
};

using networkingtest::Recorder;
using networkingtest::runUntil;

// Answers every request with an empty JSON object.
void echo(LoopbackServer& server, const std::string& path) {
  server.handle(path, [](const RecordedRequest&) { return Reply(200, "{}", "application/json"); });
}

class NKHTTPRequestOperationManagerTest : public ::testing::Test {
 protected:
  // The waits here are for real sockets, so the clock has to advance by itself and not be one that
  // a test steps.
  void SetUp() override { plat::Clock::useRealTime(); }
};

TEST_F(NKHTTPRequestOperationManagerTest, EveryMethodReachesTheServerUnderTheBaseURL) {
  LoopbackServer server;
  Recorder recorder;
  recorder.listen(server, "/api/users");
  recorder.listen(server, "/users");
  // The base has no closing slash, yet "users" must land under /api/, while "/users" replaces the
  // base's path. That is why the recorder listens on two paths.
  NKHTTPRequestOperationManager manager(server.url("/api"));
  manager.requestSerializer->setValue("k1", "X-Api-Key");
  // In the expected text n comes before name, and ë appears as its two UTF-8 bytes, %C3%AB.
  const Value params = Value::Dictionary{{"name", "Zoë"}, {"n", 2}};

  using Call = std::function<NKHTTPRequestOperationManager::Operation(ManagerCallOutcome&)>;
  // GET, HEAD and DELETE carry the parameters in the query; POST, PUT and PATCH carry them in the
  // body. The side that is not used is expected to be empty, so parameters sent in both places
  // would fail.
  struct Case {
    const char* name;
    Call call;
    const char* method;
    const char* path;
    const char* query;
    const char* body;
  };
  const Case cases[] = {
      {"GET", [&](ManagerCallOutcome& o) { return manager.GET("users", params, o.success(), o.failure()); }, "GET",
       "/api/users", "n=2&name=Zo%C3%AB", ""},
      {"HEAD",
       [&](ManagerCallOutcome& o) {
         // A HEAD reply has no body, so this success block takes the operation alone and success()
         // does not fit.
         return manager.HEAD(
             "users", params, [&o](NKHTTPRequestOperation&) { ++o.successes; }, o.failure());
       },
       "HEAD", "/api/users", "n=2&name=Zo%C3%AB", ""},
      {"POST", [&](ManagerCallOutcome& o) { return manager.POST("users", params, o.success(), o.failure()); }, "POST",
       "/api/users", "", "n=2&name=Zo%C3%AB"},
      {"PUT", [&](ManagerCallOutcome& o) { return manager.PUT("/users", params, o.success(), o.failure()); }, "PUT",
       "/users", "", "n=2&name=Zo%C3%AB"},
      {"PATCH", [&](ManagerCallOutcome& o) { return manager.PATCH("users", params, o.success(), o.failure()); },
       "PATCH", "/api/users", "", "n=2&name=Zo%C3%AB"},
      {"DELETE", [&](ManagerCallOutcome& o) { return manager.DELETE("/users", params, o.success(), o.failure()); },
       "DELETE", "/users", "n=2&name=Zo%C3%AB", ""},
  };
  for (const Case& c : cases) {
    ManagerCallOutcome outcome;
    auto operation = c.call(outcome);
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << c.name;
    ASSERT_EQ(outcome.successes, 1) << c.name << ": " << (outcome.error ? outcome.error->localizedDescription() : "");
    const RecordedRequest last = recorder.last();
    EXPECT_EQ(last.method, c.method) << c.name;
    EXPECT_EQ(last.path, c.path) << c.name;
    EXPECT_EQ(last.query, c.query) << c.name;
    EXPECT_EQ(last.body, c.body) << c.name;
    EXPECT_EQ(last.header("X-Api-Key"), "k1") << c.name;
    EXPECT_TRUE(last.header("User-Agent")) << c.name;
    EXPECT_TRUE(last.header("Accept-Language")) << c.name;
    // The first character of an empty string is its terminator, so the content type is checked
    // only where a body is expected.
    if (*c.body) {
      EXPECT_EQ(last.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8") << c.name;
    }
  }
}

TEST_F(NKHTTPRequestOperationManagerTest, MultipartUploadsReachTheServerWhole) {
  LoopbackServer server;
  Recorder recorder;
  recorder.listen(server, "/upload");
  testsupport::TempDir dir;
  // The odd length, 3145745 bytes, makes the last read short for a buffer of any even size greater
  // than 1.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Byte i + 256 is 6 more than byte i, modulo 256 (byte 0 is 0, byte 256 is 262 - 256 = 6), so a
  // lost or shifted byte shows in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 7);
  testsupport::writeFile(dir / "take.wav", content);

  NKHTTPRequestOperationManager manager(server.url("/"));
  ManagerCallOutcome outcome;
  manager.POST(
      "upload", Value::Dictionary{{"title", "A4 take"}},
      [&](NKStreamingMultipartFormData& form) {
        EXPECT_TRUE(form.appendPartWithFileURL("file://" + (dir / "take.wav"), "audio"));
      },
      outcome.success(), outcome.failure());
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  ASSERT_EQ(outcome.successes, 1) << outcome.error->localizedDescription();
  const RecordedRequest received = recorder.last();
  const auto& parts = received.parts;
  ASSERT_EQ(parts.count("audio"), 1u);
  // The form was given only the field name and a file URL; the file name comes from the URL's last
  // component.
  EXPECT_EQ(parts.find("audio")->second.filename, "take.wav");
  EXPECT_EQ(parts.find("audio")->second.content, content);
  ASSERT_EQ(parts.count("title"), 1u);
  EXPECT_EQ(parts.find("title")->second.content, "A4 take");
}

// A body that cannot be made whole fails the upload instead of sending less.
TEST_F(NKHTTPRequestOperationManagerTest, AFailingOrShortPartFailsTheUpload) {
  LoopbackServer server;
  echo(server, "/upload");
  // Opens normally and fails at the first read, so the error arises while the body is being
  // produced and not when the part is appended.
  class Failing : public plat::InputStream {
   public:
    void open() override { setStatus(plat::StreamStatus::Open); }
    void close() override { setStatus(plat::StreamStatus::Closed); }
    long read(uint8_t*, size_t) override {
      fail(plat::Error("test.stream", 5));
      return -1;
    }
  };
  const std::shared_ptr<plat::InputStream> streams[] = {std::make_shared<Failing>(),
                                                        plat::InputStream::withData("abc")};
  NKHTTPRequestOperationManager manager(server.url("/"));
  for (const auto& stream : streams) {
    ManagerCallOutcome outcome;
    manager.POST(
        "upload", Value(),
        [&](NKStreamingMultipartFormData& form) {
          // Both streams are declared as 10 bytes long. "abc" ends after 3 without an error of its
          // own, so only the missing 7 bytes can reveal the fault.
          form.appendPartWithInputStream(stream, "s", "s.bin", 10, "application/octet-stream");
        },
        outcome.success(), outcome.failure());
    ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
    EXPECT_EQ(outcome.failures, 1);
  }
}

TEST_F(NKHTTPRequestOperationManagerTest, ASerializerErrorSendsNothingAndReachesTheFailureBlock) {
  LoopbackServer server;
  echo(server, "/api/users");
  NKHTTPRequestOperationManager manager(server.url("/api/"));
  struct Case {
    const char* name;
    std::shared_ptr<NKHTTPRequestSerializer> serializer;
    Value parameters;
    bool multipart;
  };
  // None of these parameters can be written in its format: JSON has no infinity, a property list
  // has no null, and a line break in a field name would split the header of its part.
  const Case cases[] = {
      {"JSON infinity", NKJSONRequestSerializer::serializer(),
       Value::Dictionary{{"a4", std::numeric_limits<double>::infinity()}}, false},
      {"property-list null", NKPropertyListRequestSerializer::serializer(), Value::Dictionary{{"a4", nullptr}}, false},
      {"multipart CR", NKHTTPRequestSerializer::serializer(), Value::Dictionary{{"a\r\nb", 1}}, true},
  };
  for (const Case& c : cases) {
    manager.requestSerializer = c.serializer;
    ManagerCallOutcome outcome;
    // The call with five arguments is the multipart one. Its form block is null, so the parameters
    // alone make up the form.
    auto operation = c.multipart ? manager.POST("users", c.parameters, nullptr, outcome.success(), outcome.failure())
                                 : manager.POST("users", c.parameters, outcome.success(), outcome.failure());
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << c.name;
    EXPECT_EQ(outcome.failures, 1) << c.name;
    EXPECT_FALSE(outcome.error->domain().empty()) << c.name;
    // An operation is handed back even though serializing failed, but it was never started. A
    // caller waiting for it to finish would wait for ever; the failure block is what reports the
    // end.
    EXPECT_FALSE(operation->isExecuting() || operation->isFinished()) << c.name;
  }
  // Checked after all the cases: none of them left an operation in the queue, and no request
  // reached the server.
  EXPECT_EQ(manager.operationQueue().operationCount(), 0u);
  EXPECT_EQ(server.hits("/api/users"), 0);
}

TEST_F(NKHTTPRequestOperationManagerTest, BaseURLsResolveByTheRulesOfRelativeReferences) {
  struct Case {
    std::optional<std::string> base;
    const char* reference;
    const char* resolved;
  };
  const Case cases[] = {
      {"http://h/api", "users", "http://h/api/users"},      {"http://h/api/", "users", "http://h/api/users"},
      {"http://h/api", "/users", "http://h/users"},         {"http://h/api", "users?x=1", "http://h/api/users?x=1"},
      {"http://h/api", "http://other/x", "http://other/x"}, {std::nullopt, "http://h/x", "http://h/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NKHTTPRequestOperationManager(c.base).absoluteURLString(c.reference), c.resolved)
        << c.base.value_or("none") << " + " << c.reference;
  }
  // The closing slash is added only to a base that has a path; a bare host stays as given.
  EXPECT_EQ(NKHTTPRequestOperationManager("http://h").baseURL(), "http://h");
  EXPECT_EQ(NKHTTPRequestOperationManager("http://h/api").baseURL(), "http://h/api/");
}

TEST_F(NKHTTPRequestOperationManagerTest, ACopyKeepsThePinnedPolicyAndOwnsItsSerializer) {
  NKHTTPRequestOperationManager source("http://h/api");
  // Pinned by hand: the bundle's certificates are read once per process.
  source.securityPolicy = std::make_shared<NKSecurityPolicy>();
  source.securityPolicy->setSSLPinningMode(NKSSLPinningModeCertificate);
  source.requestSerializer->setValue("1", "X-Kept");
  source.credential = plat::URLCredential("user", "secret");

  auto copy = source.copy();
  EXPECT_EQ(copy->baseURL(), "http://h/api/");
  // This compares pointers: both managers share one policy object, so a later change to its
  // pinning mode through either is seen by both.
  EXPECT_EQ(copy->securityPolicy, source.securityPolicy);
  EXPECT_EQ(copy->securityPolicy->SSLPinningMode(), NKSSLPinningModeCertificate);
  // The response serializer is a different object with the same class chain. The queue is separate
  // too, so the copy's operations are not counted among the source's.
  EXPECT_NE(copy->responseSerializer, source.responseSerializer);
  EXPECT_EQ(copy->responseSerializer->archiveClassChain(), source.responseSerializer->archiveClassChain());
  EXPECT_NE(&copy->operationQueue(), &source.operationQueue());
  // The credential set on the source is not carried over; a copy that needs one must be given it
  // again.
  EXPECT_FALSE(copy->credential);
  EXPECT_EQ(copy->requestSerializer->HTTPRequestHeaders().value("X-Kept"), "1");
  // Equal headers would also be seen if the serializer were shared. Writing 2 through the copy and
  // still reading 1 from the source proves that it is not.
  copy->requestSerializer->setValue("2", "X-Kept");
  EXPECT_EQ(source.requestSerializer->HTTPRequestHeaders().value("X-Kept"), "1");

  // Operations carry the manager's own objects.
  auto operation = source.HTTPRequestOperationWithRequest(plat::URLRequest("http://h/x"), nullptr, nullptr);
  EXPECT_EQ(operation->securityPolicy(), source.securityPolicy);
  EXPECT_EQ(operation->responseSerializer(), source.responseSerializer);
  // Making an operation does not queue it; that step is left to the caller.
  EXPECT_EQ(source.operationQueue().operationCount(), 0u);
  operation->setCompletionBlock(nullptr);  // it never runs
}

TEST_F(NKHTTPRequestOperationManagerTest, AnArchivedManagerComesBackWithItsSerializersAndFreshSettings) {
  NKHTTPRequestOperationManager source("http://h/api");
  source.requestSerializer = NKJSONRequestSerializer::serializer();
  source.requestSerializer->setValue("1", "X-Kept");
  auto images = NKImageResponseSerializer::serializer();
  images->setImageScale(3);
  source.responseSerializer = images;
  source.securityPolicy = std::make_shared<NKSecurityPolicy>();
  source.securityPolicy->setSSLPinningMode(NKSSLPinningModeCertificate);

  plat::KeyedArchiver archiver;
  archiver.setRequiresSecureCoding(true);
  archiver.encodeObject("root", source);
  const std::string bytes = archiver.finishEncoding();
  // Returns null when the archive cannot be read, when root is missing or of another class, or
  // when it is not an object, so one ASSERT_TRUE on the result covers them all. Secure coding is
  // required here as well, which is why the expected class is named.
  auto decode = [](const std::string& archive) -> std::shared_ptr<NKHTTPRequestOperationManager> {
    auto reader = plat::KeyedUnarchiver::create(archive, plat::KeyedUnarchiver::Mode::Objects);
    if (!reader) return nullptr;
    reader->setRequiresSecureCoding(true);
    auto item = reader->topLevel().decodeItemOfClasses("root", {"NKHTTPRequestOperationManager"});
    if (!item || !std::holds_alternative<plat::KeyedUnarchiver::ObjectDecoder>(*item)) return nullptr;
    return NKHTTPRequestOperationManager::decode(std::get<plat::KeyedUnarchiver::ObjectDecoder>(*item));
  };
  auto back = decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->baseURL(), "http://h/api/");
  // The member has the base serializer's type, so the cast shows that the concrete class came back
  // and not a plain default.
  ASSERT_TRUE(std::dynamic_pointer_cast<NKJSONRequestSerializer>(back->requestSerializer));
  EXPECT_EQ(back->requestSerializer->HTTPRequestHeaders().value("X-Kept"), "1");
  auto backImages = std::dynamic_pointer_cast<NKImageResponseSerializer>(back->responseSerializer);
  ASSERT_TRUE(backImages);
  EXPECT_EQ(backImages->imageScale(), 3);
  // The source was pinned to certificates, but the decoded manager has pinning mode None: the
  // policy does not travel in the archive and must be set again after decoding.
  EXPECT_EQ(back->securityPolicy->SSLPinningMode(), NKSSLPinningModeNone);
  EXPECT_NE(&back->operationQueue(), &source.operationQueue());

  // An archive without serializers keeps the defaults.
  plat::KeyedArchiver bare;
  NKHTTPRequestOperationManager plain("http://h");
  // Both members may be null while archiving, and the encoder has to accept that.
  plain.requestSerializer = nullptr;
  plain.responseSerializer = nullptr;
  bare.encodeObject("root", plain);
  auto defaults = decode(bare.finishEncoding());
  ASSERT_TRUE(defaults);
  // The source had neither serializer, so the ones found here were made on decoding, the response
  // one for JSON.
  EXPECT_TRUE(defaults->requestSerializer);
  EXPECT_TRUE(std::dynamic_pointer_cast<NKJSONResponseSerializer>(defaults->responseSerializer));
}

}  // namespace
