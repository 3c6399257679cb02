/*
 * Drives NKHTTPSessionManager through real HTTP exchanges with loopback servers, and checks URL
 * resolution, copying and archiving without sending a request. The fixture creates managers, keeps
 * a reference to each and shuts them down after the test body. A request's callbacks write into a
 * SessionTaskOutcome, and the test runs the main loop until that outcome is done. Only then does
 * it compare the callbacks' results with what the server recorded.
 */
#include <gtest/gtest.h>

#include "networking/NKHTTPSessionManager.h"
#include "networking/NKSecurityPolicy.h"
#include "networking/NKJSONRequestSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKStreamingMultipartFormData.h"
#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "net/URLError.h"
#include "sys/Thread.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "support/LoopbackWait.h"

// Requests go to a server started here on 127.0.0.1; the main run loop runs
// until the outcome arrives, bounded by a deadline a passing run never
// reaches.
namespace {

using plat::Value;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using Task = NKHTTPSessionManager::Task;

using networkingtest::Recorder;
using networkingtest::runUntil;

// Collects what a request's callbacks report. The closures capture this, so an outcome has to stay
// at its address until done() is true. Successes and failures are counted rather than flagged, so
// a test can tell one call from two.
struct SessionTaskOutcome {
  int successes = 0;
  int failures = 0;
  // Set by success() and failure() but not by headSuccess(), so it stays false after a successful
  // HEAD and must not be checked there.
  bool onMain = false;
  Task task;
  NKResponseObject object;
  std::optional<plat::Error> error;
  bool done() const { return successes + failures > 0; }
  NKHTTPSessionManager::Success success() {
    return [this](const Task& t, const NKResponseObject& o) {
      ++successes;
      onMain = plat::isMainThread();
      task = t;
      object = o;
    };
  }
  NKHTTPSessionManager::HeadSuccess headSuccess() {
    return [this](const Task& t) {
      ++successes;
      task = t;
    };
  }
  NKHTTPSessionManager::Failure failure() {
    return [this](const Task& t, const plat::Error& e) {
      ++failures;
      onMain = plat::isMainThread();
      task = t;
      error = e;
    };
  }
};

class NKHTTPSessionManagerTest : public ::testing::Test {
 protected:
  // The home directory is pointed at a fresh temporary directory before a test can create a
  // manager, and TearDown sets it back to an empty path.
  void SetUp() override {
    plat::Clock::useRealTime();
    plat::setHomeDirectory(home_.path());
  }
  void TearDown() override {
    // Invalidation cancels what is still running, then the main loop runs until managers_ holds
    // the last reference. The test body's own pointers are gone by now, so a count above 1 means
    // something else still holds the manager. Clearing the vector afterwards is what destroys the
    // managers, while the temporary home is still set.
    for (auto& manager : managers_) {
      manager->invalidateSessionCancelingTasks(true);
      EXPECT_TRUE(runUntil([&] { return manager.use_count() == 1; }));
    }
    managers_.clear();
    plat::setHomeDirectory("");
  }
  std::shared_ptr<NKHTTPSessionManager> make(std::optional<std::string> baseURL = std::nullopt,
                                             std::optional<plat::URLSessionConfiguration> configuration = {}) {
    return keep(NKHTTPSessionManager::create(std::move(baseURL), std::move(configuration)));
  }
  // Managers obtained other than through make(), such as copies and decoded ones, must pass
  // through here too, or TearDown will not invalidate them.
  std::shared_ptr<NKHTTPSessionManager> keep(std::shared_ptr<NKHTTPSessionManager> manager) {
    managers_.push_back(manager);
    return manager;
  }

  testsupport::TempDir home_;
  std::vector<std::shared_ptr<NKHTTPSessionManager>> managers_;
};

// A stored base with a path gains a trailing slash, because standard resolution replaces whatever
// follows the last slash: "users" against "/api" would give "/users", against "/api/" it gives
// "/api/users". A base with no path is kept as given. A leading slash in the relative string
// discards the base path, and an absolute URL ignores the base altogether.
TEST_F(NKHTTPSessionManagerTest, RelativeURLStringsResolveAgainstTheBaseURL) {
  struct Case {
    std::optional<std::string> base;
    std::string storedBase;
    const char* relative;
    const char* resolved;
  };
  const Case cases[] = {
      {"http://h.test/api", "http://h.test/api/", "users", "http://h.test/api/users"},
      {"http://h.test/api/", "http://h.test/api/", "users?a=1", "http://h.test/api/users?a=1"},
      {"http://h.test", "http://h.test", "users", "http://h.test/users"},
      {"http://h.test/api", "http://h.test/api/", "/users", "http://h.test/users"},
      {"http://h.test/api", "http://h.test/api/", "https://other.test/x", "https://other.test/x"},
      {std::nullopt, "", "http://plain.test/y", "http://plain.test/y"},
  };
  for (const Case& c : cases) {
    auto manager = make(c.base);
    // A manager without a base URL compares as an empty string here, which is what the last row
    // expects.
    EXPECT_EQ(manager->baseURL().value_or(""), c.storedBase) << c.relative;
    EXPECT_EQ(manager->absoluteURLString(c.relative), c.resolved) << c.relative;
  }
}

TEST_F(NKHTTPSessionManagerTest, EachMethodReachesTheServerAsItShouldAndIsResumedAtOnce) {
  LoopbackServer server;
  Recorder recorder;
  recorder.listen(server, "/api/tuning", R"({"seen": true})");
  auto manager = make(server.url("/api"));
  using Call = std::function<Task(NKHTTPSessionManager&, SessionTaskOutcome&)>;
  // One pair serves all six methods: GET, HEAD and DELETE must carry it as the query "a4=442" with
  // an empty body, while POST, PUT and PATCH carry the same text as the body with an empty query.
  const Value parameters = Value::Dictionary{{"a4", 442}};
  struct Case {
    const char* method;
    Call call;
    const char* query;
    const char* body;
  };
  const Case cases[] = {
      {"GET", [&](auto& m, auto& o) { return m.GET("tuning", parameters, o.success(), o.failure()); }, "a4=442", ""},
      {"HEAD", [&](auto& m, auto& o) { return m.HEAD("tuning", parameters, o.headSuccess(), o.failure()); },
       "a4=442", ""},
      {"DELETE", [&](auto& m, auto& o) { return m.DELETE("tuning", parameters, o.success(), o.failure()); },
       "a4=442", ""},
      {"POST", [&](auto& m, auto& o) { return m.POST("tuning", parameters, o.success(), o.failure()); }, "",
       "a4=442"},
      {"PUT", [&](auto& m, auto& o) { return m.PUT("tuning", parameters, o.success(), o.failure()); }, "", "a4=442"},
      {"PATCH", [&](auto& m, auto& o) { return m.PATCH("tuning", parameters, o.success(), o.failure()); }, "",
       "a4=442"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SessionTaskOutcome outcome;
    Task task = c.call(*manager, outcome);
    ASSERT_TRUE(task);
    // The caller never resumes the task, so a state other than Suspended shows that the manager
    // did it before returning.
    EXPECT_NE(task->state(), plat::URLSessionTask::State::Suspended);
    ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
    // The streamed message is evaluated only if the assertion fails, so the empty error of a
    // successful request is not dereferenced.
    ASSERT_EQ(outcome.successes, 1) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.task, task);
    const RecordedRequest seen = recorder.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, "/api/tuning");
    EXPECT_EQ(seen.query, c.query);
    EXPECT_EQ(seen.body, c.body);
    // HEAD's success block gets the task alone; the others the decoded body.
    if (std::string(c.method) != "HEAD") {
      EXPECT_TRUE(outcome.onMain);
      EXPECT_TRUE(outcome.object.value()["seen"].boolValue());
    }
  }

  // With a form block, POST takes another route and yields an upload task. The parameter and the
  // part added by the block must both arrive as parts of the same body.
  SessionTaskOutcome multipart;
  Task upload = manager->POST(
      "tuning", Value::Dictionary{{"name", "zelvo"}},
      [](NKStreamingMultipartFormData& form) {
        form.appendPartWithFileData("cent", "file", "cents.txt", "text/plain");
      },
      multipart.success(), multipart.failure());
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->kind(), plat::URLSessionTask::Kind::Upload);
  ASSERT_TRUE(runUntil([&] { return multipart.done(); }));
  ASSERT_EQ(multipart.successes, 1);
  const RecordedRequest seen = recorder.last();
  ASSERT_EQ(seen.parts.count("file"), 1u);
  EXPECT_EQ(seen.parts.find("file")->second.content, "cent");
  EXPECT_EQ(seen.parts.find("name")->second.content, "zelvo");
}

// A login set on the manager is meant for the server it names: a redirect
// to another origin goes without it, even when the redirect hook hands the
// redirected request's fields back, and an https request never goes on to
// plain http.
TEST_F(NKHTTPSessionManagerTest, ALoginStaysWithItsOriginAndHTTPSNeverFallsBackToHTTP) {
  // Two plain servers give two origins, since the port counts as part of an origin. The third
  // speaks TLS, for the step down from https to http.
  LoopbackServer home, other;
  LoopbackServer secure(testsupport::TestCertificates::shared().good);
  for (LoopbackServer* server : {&home, &other}) server->serve("/landing", testsupport::Body(R"({"at": 1})", "application/json"));
  home.redirect("/same", "/landing");
  home.redirect("/away", other.url("/landing"));
  secure.redirect("/down", other.url("/landing"));
  const char* credentialFields[] = {"Authorization", "Cookie"};

  for (const bool hook : {false, true}) {
    SCOPED_TRACE(hook ? "a redirect hook puts the old fields back" : "no redirect hook");
    auto manager = make();
    manager->requestSerializer()->setAuthorizationHeaderFieldWithUsername("tuner", "secret");
    manager->requestSerializer()->setValue("session=1", "Cookie");
    // Relaxed so that the handshake with the local TLS server succeeds and the https case gets as
    // far as its redirect.
    auto policy = std::make_shared<NKSecurityPolicy>();
    policy->setAllowInvalidCertificates(true);
    policy->setValidatesDomainName(false);
    manager->setSecurityPolicy(policy);
    if (hook) {
      manager->setTaskWillPerformHTTPRedirectionBlock(
          [](plat::URLSession&, plat::URLSessionTask& task, const plat::URLResponse&, const plat::URLRequest& proposed) {
            // Starts from the proposed request and copies the login fields back from the task's
            // original request. The "/away" check then passes only if the fields are removed after
            // the hook has returned its choice.
            std::optional<plat::URLRequest> chosen = proposed;
            for (const char* field : {"Authorization", "Cookie"}) {
              chosen->setValue(task.originalRequest()->valueForHTTPHeaderField(field).value_or(""), field);
            }
            return chosen;
          });
    }
    // Waits for the result before returning, so the callbacks have finished with the local outcome
    // by the time it is handed to the caller.
    auto get = [&](const std::string& url) {
      SessionTaskOutcome outcome;
      manager->GET(url, Value(), outcome.success(), outcome.failure());
      EXPECT_TRUE(runUntil([&] { return outcome.done(); }));
      return outcome;
    };

    // Both passes of the loop share the servers, so hits are compared with a count taken just
    // before the request. In the second pass homeHits is already 1 and the check expects 2.
    const int homeHits = home.hits("/landing");
    ASSERT_EQ(get(home.url("/same")).successes, 1);
    ASSERT_EQ(home.hits("/landing"), homeHits + 1);
    // Control case: within one origin the login must survive the redirect. Without this check, a
    // manager that dropped the fields on every redirect would pass too.
    for (const char* field : credentialFields) EXPECT_TRUE(home.requests("/landing").back().header(field)) << field;

    const int otherHits = other.hits("/landing");
    ASSERT_EQ(get(home.url("/away")).successes, 1);
    ASSERT_EQ(other.hits("/landing"), otherHits + 1);
    for (const char* field : credentialFields) {
      EXPECT_EQ(other.requests("/landing").back().header(field), std::nullopt) << field;
    }

    const int downHits = secure.hits("/down");
    SessionTaskOutcome down = get(secure.url("/down"));
    ASSERT_EQ(down.failures, 1);
    EXPECT_EQ(down.error->code(), plat::kURLErrorRequiresSecureConnection);
    // The hit shows that the first request got through TLS, so the failure comes from the refused
    // redirect and not from the connection.
    EXPECT_EQ(secure.hits("/down"), downHits + 1);
    EXPECT_EQ(other.hits("/landing"), otherHits + 1) << "nothing reached the plain server";
  }
}

TEST_F(NKHTTPSessionManagerTest, ARejectedReplyOrARequestThatCannotBeBuiltReachesOnlyTheFailureBlock) {
  LoopbackServer server;
  server.handle("/text", [](const RecordedRequest&) { return Reply(200, "plain words", "text/plain"); });
  Recorder recorder;
  recorder.listen(server, "/json");
  auto manager = make(server.url("/"));

  SessionTaskOutcome rejected;
  // The reply has status 200, so it is the text/plain content that the default response serializer
  // turns down. The failure block still receives the task that GET returned.
  Task task = manager->GET("text", Value(), rejected.success(), rejected.failure());
  ASSERT_TRUE(runUntil([&] { return rejected.done(); }));
  EXPECT_EQ(rejected.successes, 0);
  ASSERT_EQ(rejected.failures, 1);
  EXPECT_EQ(rejected.task, task);
  EXPECT_EQ(rejected.error->code(), NKErrorCannotDecodeContentData);

  // A body the request serializer cannot write is not sent without it.
  manager->setRequestSerializer(NKJSONRequestSerializer::serializer());
  SessionTaskOutcome unbuilt;
  // JSON has no notation for infinity, so serialization fails and there is no task to return. The
  // failure block is then the caller's only source of the reason, and it must run on the main
  // thread.
  Task none = manager->POST("json", Value::Dictionary{{"a4", std::numeric_limits<double>::infinity()}},
                            unbuilt.success(), unbuilt.failure());
  EXPECT_FALSE(none);
  ASSERT_TRUE(runUntil([&] { return unbuilt.done(); }));
  EXPECT_EQ(unbuilt.failures, 1);
  EXPECT_TRUE(unbuilt.onMain);
  EXPECT_FALSE(unbuilt.error->domain().empty());
  // Both checks are needed: no request reached the server, and no task was left behind in the
  // manager.
  EXPECT_EQ(server.hits("/json"), 0);
  EXPECT_TRUE(manager->tasks().empty());
}

// A copy gets its own session with an equal configuration, its own serializers and the same
// security policy object, but not the redirect block. An archive keeps the configuration, base URL
// and serializers, while the pinning policy is not restored.
TEST_F(NKHTTPSessionManagerTest, ACopyAndAnArchiveKeepWhatTheyShould) {
  plat::URLSessionConfiguration configuration = plat::URLSessionConfiguration::defaultSessionConfiguration();
  configuration.timeoutIntervalForRequest = 9;
  auto manager = make("http://h.test/api", configuration);
  auto requestSerializer = NKHTTPRequestSerializer::serializer();
  requestSerializer->setValue("zelvo", "X-Tuner");
  manager->setRequestSerializer(requestSerializer);
  manager->setResponseSerializer(NKPropertyListResponseSerializer::serializer());
  auto pinned = NKSecurityPolicy::policyWithPinningMode(NKSSLPinningModePublicKey);
  manager->setSecurityPolicy(pinned);
  manager->setTaskWillPerformHTTPRedirectionBlock(
      [](plat::URLSession&, plat::URLSessionTask&, const plat::URLResponse&, const plat::URLRequest& r) { return r; });

  auto copy = keep(manager->copy());
  // Sessions must differ, otherwise invalidating one manager would end the other's tasks as well.
  EXPECT_NE(copy->session(), manager->session());
  EXPECT_EQ(copy->session()->configuration(), configuration);
  EXPECT_EQ(copy->baseURL(), manager->baseURL());
  EXPECT_EQ(copy->securityPolicy(), pinned);
  // A separate object with equal headers: a later change to the copy's serializer must not alter
  // the original's requests.
  EXPECT_NE(copy->requestSerializer(), requestSerializer);
  EXPECT_EQ(copy->requestSerializer()->HTTPRequestHeaders().value("X-Tuner"), "zelvo");
  EXPECT_NE(copy->responseSerializer(), manager->responseSerializer());
  EXPECT_TRUE(std::dynamic_pointer_cast<NKPropertyListResponseSerializer>(copy->responseSerializer()));
  EXPECT_FALSE(copy->respondsToCallback(plat::URLSessionDelegate::OptionalCallback::WillPerformHTTPRedirection));

  // Encodes and decodes with secure coding required on both sides, and names the one class that
  // may be decoded. The result goes through keep() so that TearDown shuts it down.
  auto roundTrip = [&](const NKHTTPSessionManager& source) {
    plat::KeyedArchiver archiver;
    archiver.setRequiresSecureCoding(true);
    archiver.encodeObject("manager", source);
    auto unarchiver = plat::KeyedUnarchiver::create(archiver.finishEncoding(), plat::KeyedUnarchiver::Mode::Objects);
    EXPECT_TRUE(unarchiver);
    unarchiver->setRequiresSecureCoding(true);
    auto item = unarchiver->topLevel().decodeItemOfClasses("manager", {"NKHTTPSessionManager"});
    EXPECT_TRUE(item);
    return keep(NKHTTPSessionManager::decode(std::get<plat::KeyedUnarchiver::ObjectDecoder>(*item)));
  };
  auto decoded = roundTrip(*manager);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->session()->configuration(), configuration);
  EXPECT_EQ(decoded->baseURL(), "http://h.test/api/");
  EXPECT_EQ(decoded->requestSerializer()->HTTPRequestHeaders().value("X-Tuner"), "zelvo");
  EXPECT_TRUE(std::dynamic_pointer_cast<NKPropertyListResponseSerializer>(decoded->responseSerializer()));
  // The source was pinned to public keys, yet the decoded manager has no pinning. Code that
  // restores a manager must set its policy again.
  EXPECT_EQ(decoded->securityPolicy()->SSLPinningMode(), NKSSLPinningModeNone);

  // A background configuration is not archived itself: its identifier is.
  auto background =
      make("http://h.test/", plat::URLSessionConfiguration::backgroundSessionConfiguration("zelvo.presets"));
  auto restored = roundTrip(*background);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->session()->configuration().kind(), plat::URLSessionConfiguration::Kind::Background);
  EXPECT_EQ(restored->session()->configuration().identifier(), "zelvo.presets");
}

}  // namespace
