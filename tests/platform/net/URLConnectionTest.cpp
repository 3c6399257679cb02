/*
 * Runs URLConnection against local HTTP and HTTPS servers and checks what its delegate is told and
 * what the servers receive. The fixture's load() creates the connection, starts it on the loading
 * thread, blocks the test until the recorder has counted an end, and then destroys the connection
 * on that same thread. The recorder's callbacks fill its fields under a mutex; tests read them
 * without it, after load() has returned. Flags and hooks that steer the delegate are set before
 * the load begins. The last test needs no load and checks URLResponse alone.
 */
#include "net/URLConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "net/HostOverride.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"
#include "testsupport/LoopbackServer.h"

// Loads run against servers started here on 127.0.0.1; waits are bounded by
// a deadline a passing run never reaches.
namespace {

using plat::URLConnection;
using plat::URLRequest;
using plat::URLResponse;
using testsupport::Body;
using testsupport::LoopbackServer;
using testsupport::TestCertificates;

constexpr auto kConnectionBound = std::chrono::seconds(20);

// Records what a connection reports; runs on the loading thread.
class ConnectionRecorder : public plat::URLConnectionDelegate {
 public:
  // Answers a redirect: nullopt refuses it, otherwise the returned request is the one to go on
  // with. followRedirects is looked at first, so redirectAnswer is not called when it is false.
  // The hook runs with mutex_ held and so must not call anything that locks the recorder again,
  // such as wait().
  std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed,
                                            const URLResponse& redirect) override {
    std::lock_guard lock(mutex_);
    redirects.push_back({proposed.url(), redirect.statusCode()});
    proposals.push_back(proposed);
    if (!followRedirects) return std::nullopt;
    if (redirectAnswer) return redirectAnswer(proposed);
    return proposed;
  }
  bool shouldFollowInsecureRedirect(URLConnection&, const URLRequest&) override { return followInsecure; }
  // Notes each challenge as method and failure count, so a second Basic login reads
  // "NSURLAuthenticationMethodHTTPBasic/1". The inner block releases the mutex before the
  // challenge is answered, because an answer may lead straight to another callback that locks it.
  void willSendRequestForAuthenticationChallenge(URLConnection& connection,
                                                 plat::URLAuthenticationChallenge& challenge) override {
    {
      std::lock_guard lock(mutex_);
      challenges.push_back(challenge.protectionSpace().authenticationMethod + "/" +
                           std::to_string(challenge.previousFailureCount()));
    }
    if (answer) {
      answer(challenge);
    } else {
      // Without a hook the delegate's default handling decides, which is what the server trust
      // tests rely on for their plain cases.
      URLConnectionDelegate::willSendRequestForAuthenticationChallenge(connection, challenge);
    }
  }
  void didReceiveResponse(URLConnection& connection, const URLResponse& r) override {
    {
      std::lock_guard lock(mutex_);
      response = r;
    }
    // Called outside the lock, so the hook may call back into the connection, for example to
    // change its ceiling.
    if (onResponse) onResponse(connection);
  }
  void didReceiveData(URLConnection& connection, const uint8_t* bytes, size_t length) override {
    {
      std::lock_guard lock(mutex_);
      // A body can arrive in several calls, so the pieces are joined in order.
      body.append(reinterpret_cast<const char*>(bytes), length);
    }
    // A cancelled connection reports neither finish nor failure, so the recorder counts the end
    // itself. Without that, wait() would sit out its whole bound and load() would fail.
    if (cancelOnData) {
      connection.cancel();
      end(std::nullopt);
    }
  }
  void didSendBodyData(URLConnection&, int64_t, int64_t total, int64_t expected) override {
    std::lock_guard lock(mutex_);
    // Each report overwrites the one before, so after the load these two fields hold the last
    // progress reported.
    uploaded = total;
    uploadExpected = expected;
  }
  void didFinishLoading(URLConnection&) override { end(std::nullopt); }
  void didFailWithError(URLConnection&, const plat::Error& e) override { end(e); }

  // Waits for the end of the load; true when it ended in time.
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an end that came before the wait began as well as spurious wakeups.
    return changed_.wait_for(lock, kConnectionBound, [this] { return ends > 0; });
  }

  bool followRedirects = true;
  bool followInsecure = false;
  bool cancelOnData = false;
  // Replaces the proposed request as the answer to a redirect.
  std::function<std::optional<URLRequest>(const URLRequest& proposed)> redirectAnswer;
  // Answers an authentication challenge in place of the default handling when set.
  std::function<void(plat::URLAuthenticationChallenge&)> answer;
  std::function<void(URLConnection&)> onResponse;

  std::vector<std::pair<std::string, int>> redirects;
  std::vector<URLRequest> proposals;
  std::vector<std::string> challenges;
  std::optional<URLResponse> response;
  std::string body;
  std::optional<plat::Error> error;
  // A count rather than a flag, so that tests can tell one end from two.
  int ends = 0;
  int64_t uploaded = 0;
  int64_t uploadExpected = 0;

 private:
  // Records the outcome, with nullopt for a load that finished or was cancelled. The error and the
  // count change under one lock, so a waiter that sees the end also sees its error. Notifying
  // while the lock is held keeps wait() from returning, and the recorder from going away, before
  // notify_all is done.
  void end(std::optional<plat::Error> e) {
    std::lock_guard lock(mutex_);
    error = std::move(e);
    ++ends;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

class URLConnectionTest : public ::testing::Test {
 protected:
  // The anchors are set through a static call and belong to no single test, so they are cleared
  // here; otherwise a test authority would stay in force for the tests that follow.
  void TearDown() override { plat::ServerTrust::setSystemAnchorCertificates(std::nullopt); }

  // Starts a connection on the loading thread and waits for its end.
  void load(std::unique_ptr<URLConnection>& connection, ConnectionRecorder& recorder, URLRequest request,
            std::optional<uint64_t> ceiling = std::nullopt) {
    // The connection gets a plain pointer to the recorder, so the recorder has to outlive it.
    // Callers keep both as locals, and load() drops the connection before it returns.
    connection = std::make_unique<URLConnection>(std::move(request), &recorder, thread_);
    // Set before the start, so that the ceiling already holds when the response arrives; nullopt
    // means no ceiling.
    connection->setMaximumBodyLength(ceiling);
    thread_.post([&] { connection->start(); });
    // A failed assertion here leaves load() only, not the test that called it.
    ASSERT_TRUE(recorder.wait());
    // Drop it on its own thread, as the contract asks.
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
    // The task refers to locals of load(), which is why load() waits for it below. A later load()
    // with the same pointer also depends on the old connection being gone.
    thread_.post([&] {
      connection.reset();
      std::lock_guard lock(m);
      dropped = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, kConnectionBound, [&] { return dropped; });
  }

  // The test framework builds a new fixture for every test, so each test has a loading thread of
  // its own.
  plat::URLLoadingThread thread_{"test.loading"};
};

TEST_F(URLConnectionTest, LoadsABodyWithHeadersMatchedWithoutRegardToCase) {
  LoopbackServer server;
  // The escape \xe9 is one byte in ISO-8859-1, so the body is 5 bytes long; the same text in UTF-8
  // would be 6.
  server.serve("/text", {"h\xe9llo", "text/plain; charset=\"ISO-8859-1\"", "\"v1\""});
  ConnectionRecorder recorder;
  std::unique_ptr<URLConnection> connection;
  URLRequest request(server.url("/text"));
  request.setValue("one", "X-Custom");
  request.setValue("two", "x-custom");  // the same field
  load(connection, recorder, request);
  ASSERT_FALSE(recorder.error) << recorder.error->localizedDescription();
  ASSERT_TRUE(recorder.response);
  EXPECT_EQ(recorder.response->statusCode(), 200);
  EXPECT_EQ(recorder.response->mimeType(), "text/plain");
  // The quotes around the charset belong to the header's syntax and are not part of the name.
  EXPECT_EQ(recorder.response->textEncodingName(), "ISO-8859-1");
  EXPECT_EQ(recorder.response->expectedContentLength(), 5);
  EXPECT_EQ(recorder.response->allHeaderFields().value("etag"), "\"v1\"");
  EXPECT_EQ(recorder.body, "h\xe9llo");
  auto sent = server.requests("/text");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-CUSTOM"), "two");
}

TEST_F(URLConnectionTest, EachRedirectIsPutToTheDelegate) {
  LoopbackServer server;
  server.redirect("/a", "/b", 301);
  server.redirect("/b", server.url("/c"), 307);
  server.serve("/c", {"end"});
  ConnectionRecorder recorder;
  std::unique_ptr<URLConnection> connection;
  load(connection, recorder, URLRequest(server.url("/a")));
  // Each entry pairs the proposed URL with the status of the reply that led to it. The target "/b"
  // was given as a path only, yet it is proposed as a full URL.
  EXPECT_EQ(recorder.redirects,
            (std::vector<std::pair<std::string, int>>{{server.url("/b"), 301}, {server.url("/c"), 307}}));
  EXPECT_EQ(recorder.body, "end");
  EXPECT_EQ(recorder.response->url(), server.url("/c"));

  ConnectionRecorder refusing;
  refusing.followRedirects = false;
  load(connection, refusing, URLRequest(server.url("/a")));
  // A refused redirect is not an error: the 301 reply itself becomes the response, and its body is
  // delivered.
  EXPECT_EQ(refusing.response->statusCode(), 301);
  EXPECT_EQ(refusing.body, "moved");
  // The one hit comes from the first load; the refusing load added none.
  EXPECT_EQ(server.hits("/b"), 1);
}

// Credentials a caller put on a request, and a field that is none.
URLRequest withCredentials(const std::string& url) {
  URLRequest request(url);
  request.setValue("Bearer token-1", "Authorization");
  request.setValue("session=1", "Cookie");
  request.setValue("Basic cHJveHk6cHc=", "Proxy-Authorization");
  request.setValue("t-1", "X-Trace");
  return request;
}

// Lists the fields in the order that the Fields values of the next test use. An absent field is
// nullopt, which differs from one that is present but empty.
std::vector<std::optional<std::string>> credentialFields(const testsupport::RecordedRequest& request) {
  return {request.header("Authorization"), request.header("Cookie"), request.header("Proxy-Authorization")};
}

// Checks two moments in each case: the request proposed to the delegate, and the one that reaches
// the landing server. Both servers are on the same address, so a different port alone makes
// another origin. A credential counts as set anew only if its value differs from the first
// request's: "Bearer token-1" copied back by the delegate is dropped, while "Bearer token-2"
// arrives.
TEST_F(URLConnectionTest, CredentialsFollowARedirectToAnotherOriginOnlyWhenTheDelegateSetsThemAnew) {
  using Fields = std::vector<std::optional<std::string>>;
  const Fields all{"Bearer token-1", "session=1", "Basic cHJveHk6cHc="};
  const Fields none{std::nullopt, std::nullopt, std::nullopt};
  enum class Answer { Proposed, CopyOfFirstRequest, OwnToken };
  struct Case {
    const char* name;
    bool otherPort;
    Answer answer;
    Fields proposedFields;
    Fields arrivingFields;
  };
  const Case cases[] = {
      {"same origin", false, Answer::Proposed, all, all},
      {"another port", true, Answer::Proposed, none, none},
      {"delegate copies the first request", true, Answer::CopyOfFirstRequest, none, none},
      {"delegate sets its own", true, Answer::OwnToken, none, {"Bearer token-2", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    LoopbackServer origin;
    LoopbackServer other;
    // For the same-origin case the first server also serves the landing page, so the port does not
    // change.
    LoopbackServer& landing = c.otherPort ? other : origin;
    origin.redirect("/go", landing.url("/landing"));
    landing.serve("/landing", {"landed"});
    const URLRequest first = withCredentials(origin.url("/go"));
    ConnectionRecorder recorder;
    recorder.redirectAnswer = [&](const URLRequest& proposed) {
      URLRequest answer = proposed;
      if (c.answer == Answer::CopyOfFirstRequest) {
        // The copy brings back all three original credentials; only the URL is taken from the
        // proposal.
        answer = first;
        answer.setURL(proposed.url());
      } else if (c.answer == Answer::OwnToken) {
        answer.setValue("Bearer token-2", "Authorization");
      }
      return answer;
    };
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, first);
    ASSERT_FALSE(recorder.error) << c.name << ": " << recorder.error->localizedDescription();
    EXPECT_EQ(recorder.body, "landed") << c.name;
    // Stops the test before the index below could run past an empty list.
    ASSERT_EQ(recorder.proposals.size(), 1u) << c.name;
    const URLRequest& proposed = recorder.proposals[0];
    EXPECT_EQ((Fields{proposed.valueForHTTPHeaderField("Authorization"), proposed.valueForHTTPHeaderField("Cookie"),
                      proposed.valueForHTTPHeaderField("Proxy-Authorization")}),
              c.proposedFields)
        << c.name;
    auto arrived = landing.requests("/landing");
    ASSERT_EQ(arrived.size(), 1u) << c.name;
    EXPECT_EQ(credentialFields(arrived[0]), c.arrivingFields) << c.name;
    // An ordinary field survives in every case, so the stripping is limited to the credential
    // fields.
    EXPECT_EQ(arrived[0].header("X-Trace"), "t-1") << c.name;
  }
}

TEST_F(URLConnectionTest, AnHTTPSRequestGoesOnToPlainHTTPOnlyWhenTheDelegateAllowsIt) {
  const auto& certificates = TestCertificates::shared();
  // With the test authority as anchor, the default trust handling accepts the secure server and
  // the load gets as far as the redirect.
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  for (bool allowed : {false, true}) {
    LoopbackServer secure(certificates.good);
    LoopbackServer plain;
    secure.redirect("/go", plain.url("/landing"));
    plain.serve("/landing", {"in clear"});
    ConnectionRecorder recorder;
    recorder.followInsecure = allowed;
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, withCredentials(secure.url("/go")));
    // In both runs the delegate is asked about the redirect and agrees to it, so followInsecure
    // alone makes the difference.
    ASSERT_EQ(recorder.redirects.size(), 1u) << allowed;
    if (!allowed) {
      ASSERT_TRUE(recorder.error);
      EXPECT_EQ(recorder.error->code(), plat::kURLErrorRequiresSecureConnection);
      // The failing URL is the HTTPS address that sent the redirect, not the plain one it pointed
      // to.
      EXPECT_EQ(recorder.error->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), secure.url("/go"));
      EXPECT_EQ(plain.hits("/landing"), 0);
      continue;
    }
    ASSERT_FALSE(recorder.error) << recorder.error->localizedDescription();
    EXPECT_EQ(recorder.body, "in clear");
    auto arrived = plain.requests("/landing");
    ASSERT_EQ(arrived.size(), 1u);
    // Consent to plain HTTP does not cover the credentials: the landing server is another origin,
    // so all three fields are gone.
    EXPECT_EQ(credentialFields(arrived[0]),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
  }
}

TEST_F(URLConnectionTest, ANamedHostReachesTheLoopbackServerAndIsTrustedForItsOwnName) {
  const auto& certificates = TestCertificates::shared();
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  struct Case {
    const char* name;
    std::vector<std::string> leafNames;
    bool trusted;
  };
  const Case cases[] = {
      {"a leaf for the name", {"zelvo.test"}, true},
      {"a leaf for another name", {"other.test"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(TestCertificates::leafFor(c.leafNames));
    server.serve("/named", {"by name"});
    // The override changes only where the name leads. The URL keeps the name, so the certificate
    // is checked against zelvo.test and not against 127.0.0.1.
    plat::setHostOverride("zelvo.test", server.port(), "127.0.0.1");
    ConnectionRecorder recorder;
    std::unique_ptr<URLConnection> connection;
    const std::string url = "https://zelvo.test:" + std::to_string(server.port()) + "/named";
    load(connection, recorder, URLRequest(url));
    // Removed before any assertion can leave the test, since an override left behind would still
    // apply to later loads.
    plat::removeHostOverride("zelvo.test", server.port());
    ASSERT_EQ(recorder.challenges.size(), 1u);
    if (!c.trusted) {
      ASSERT_TRUE(recorder.error);
      // The load failed on trust, before the request was sent.
      EXPECT_EQ(server.hits("/named"), 0);
      continue;
    }
    ASSERT_FALSE(recorder.error) << recorder.error->localizedDescription();
    EXPECT_EQ(recorder.body, "by name");
    ASSERT_EQ(server.requests("/named").size(), 1u);
    // The port is part of the Host field because it is not the default one for HTTPS.
    EXPECT_EQ(server.requests("/named")[0].header("Host"), "zelvo.test:" + std::to_string(server.port()));
  }
  // A removed override is listed for the resolver to forget.
  plat::setHostOverride("gone.test", 1, "127.0.0.1");
  plat::removeHostOverride("gone.test", 1);
  const auto entries = plat::hostOverrideEntries();
  // The leading minus marks an entry as removed.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "-gone.test:1"), entries.end());
}

TEST_F(URLConnectionTest, AHeaderFieldWithALineBreakIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* path;
    std::string field;
    std::string value;
    bool inRedirect;
  };
  // Covers CR and LF together and each alone, since either one could end a header line, then a
  // break in the field's name. The last case sets the value only in the answer to a redirect, so
  // the check has to run again for that request.
  const Case cases[] = {
      {"CR LF in a value", "/", "X-Note", "a\r\nX-Injected: yes", false},
      {"LF in a value", "/", "X-Note", "a\nX-Injected: yes", false},
      {"CR in a value", "/", "X-Note", "a\rX-Injected: yes", false},
      {"line break in a name", "/", "X-Note\r\nX-Injected", "yes", false},
      {"value set by the redirect answer", "/moved", "X-Note", "a\r\nX-Injected: yes", true},
  };
  for (const Case& c : cases) {
    LoopbackServer fresh;
    fresh.serve("/", {"reached"});
    fresh.redirect("/moved", "/");
    URLRequest request(fresh.url(c.path));
    ConnectionRecorder recorder;
    if (c.inRedirect) {
      // Capturing the case by reference is fine because load() ends within the same loop pass.
      recorder.redirectAnswer = [&c](const URLRequest& proposed) {
        URLRequest next = proposed;
        next.setValue(c.value, c.field);
        return next;
      };
    } else {
      request.setValue(c.value, c.field);
    }
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, request);
    ASSERT_TRUE(recorder.error) << c.name;
    EXPECT_EQ(recorder.error->domain(), plat::kURLErrorDomain) << c.name;
    EXPECT_NE(recorder.error->localizedDescription().find("line break"), std::string::npos) << c.name;
    // In the redirect case /moved has been requested by then, but the request that carries the bad
    // field never goes out.
    EXPECT_EQ(fresh.hits("/"), 0) << c.name;
    // The redirect reply is not handed over as a response when the request after it is refused.
    EXPECT_FALSE(recorder.response) << c.name;
  }
}

TEST_F(URLConnectionTest, AMethodThatIsNotATokenIsRefusedBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::string method;
    bool inRedirect;
  };
  // The NUL case states its length, 5, because a plain literal would end at the NUL and leave a
  // valid "GET".
  const Case cases[] = {
      {"CR LF and a field", "GET / HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET", false},
      {"LF", "GET\nX-Injected: yes", false},
      {"a space", "GET /other", false},
      {"NUL", std::string("GET\0X", 5), false},
      {"empty", "", false},
      {"set by the redirect answer", "GET\r\nX-Injected: yes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare listener shows whether anyone connected at all, which a server
    // that parses requests could hide (a split request may read as two good ones).
    testsupport::SilentServer raw;
    LoopbackServer fresh;
    fresh.redirect("/moved", raw.url("/"));
    // In the redirect case the first request is valid and goes to the parsing server; only the
    // second, with the bad method, is aimed at the bare listener.
    URLRequest request(c.inRedirect ? fresh.url("/moved") : raw.url("/"));
    request.setTimeoutInterval(2);  // the listener never answers a request that got through
    ConnectionRecorder recorder;
    if (c.inRedirect) {
      recorder.redirectAnswer = [&c](const URLRequest& proposed) {
        URLRequest next = proposed;
        next.setHTTPMethod(c.method);
        return next;
      };
    } else {
      request.setHTTPMethod(c.method);
    }
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, request);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->domain(), plat::kURLErrorDomain);
    // A request that got through would time out with an error of the same domain, so the text is
    // what shows that the method was the reason.
    EXPECT_NE(recorder.error->localizedDescription().find("method"), std::string::npos)
        << recorder.error->localizedDescription();
    EXPECT_EQ(raw.connections(), 0);
    EXPECT_FALSE(recorder.response);
  }
}

TEST_F(URLConnectionTest, TransportFailuresCarryTheFailingURL) {
  LoopbackServer server;
  Body cut{std::string(1000, 'x')};
  // The connection closes after 100 of the 1000 bytes, so the body ends short of its length and
  // the load has to fail instead of passing for complete.
  cut.closeAfter = 100;
  server.serve("/cut", cut);
  struct Case {
    std::string url;
    int64_t code;
  };
  // A port just closed by a server of our own refuses connections.
  std::string closedURL;
  {
    LoopbackServer gone;
    // The URL is taken while the server still has its port; the end of the block then closes it.
    closedURL = gone.url("/x");
  }
  for (const Case& c : {Case{server.url("/cut"), plat::kURLErrorNetworkConnectionLost},
                        Case{closedURL, plat::kURLErrorCannotConnectToHost}}) {
    ConnectionRecorder recorder;
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, URLRequest(c.url));
    ASSERT_TRUE(recorder.error) << c.url;
    EXPECT_EQ(recorder.error->domain(), plat::kURLErrorDomain);
    EXPECT_EQ(recorder.error->code(), c.code) << recorder.error->localizedDescription();
    EXPECT_EQ(recorder.error->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), c.url);
  }
}

// Each load has to put the server's certificate to the delegate exactly once, whether or not it is
// valid. The default handling accepts only a chain to the anchor that names this host, and a
// delegate may accept another certificate by answering with a trust credential.
TEST_F(URLConnectionTest, ServerTrustIsDecidedInTheChallenge) {
  const auto& certificates = TestCertificates::shared();
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  struct Case {
    const char* name;
    const testsupport::TestIdentity* identity;
    bool acceptAll;
    bool loads;
  };
  const Case cases[] = {
      {"chain to the anchor", &certificates.good, false, true},
      {"self-signed", &certificates.selfSigned, false, false},
      {"another host's certificate", &certificates.otherHost, false, false},
      {"self-signed, delegate accepts", &certificates.selfSigned, true, true},
  };
  for (const Case& c : cases) {
    LoopbackServer server(*c.identity);
    server.serve("/", {"secret"});
    ConnectionRecorder recorder;
    if (c.acceptAll) {
      recorder.answer = [](plat::URLAuthenticationChallenge& challenge) {
        // Accepts the trust object as it came, without evaluating it, which is how the self-signed
        // server gets to load.
        challenge.useCredential(plat::URLCredential::forTrust(challenge.protectionSpace().serverTrust));
      };
    }
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, URLRequest(server.url("/")));
    EXPECT_EQ(recorder.challenges, std::vector<std::string>{"NSURLAuthenticationMethodServerTrust/0"}) << c.name;
    if (c.loads) {
      EXPECT_FALSE(recorder.error) << c.name;
      EXPECT_EQ(recorder.body, "secret") << c.name;
    } else {
      ASSERT_TRUE(recorder.error) << c.name;
      // Refused trust is reported as a cancelled load, and the server never sees a request.
      EXPECT_EQ(recorder.error->code(), plat::kURLErrorCancelled) << c.name;
      EXPECT_EQ(server.hits("/"), 0) << c.name;
    }
  }
}

TEST_F(URLConnectionTest, BasicLoginIsAnsweredThroughTheChallenge) {
  LoopbackServer server;
  server.handle("/private", [](const testsupport::RecordedRequest& request) {
    // "user:pass" in base64.
    if (request.header("Authorization") == "Basic dXNlcjpwYXNz") return testsupport::Reply{200, "welcome"};
    testsupport::Reply reply{401, "who?"};
    reply.headers["WWW-Authenticate"] = "Basic realm=\"zone\"";
    return reply;
  });
  ConnectionRecorder recorder;
  recorder.answer = [](plat::URLAuthenticationChallenge& challenge) {
    // Offers the login once. Had it been refused, the second challenge would go on without a
    // credential, and the 401 reply would become the result.
    if (challenge.previousFailureCount() == 0) {
      challenge.useCredential(plat::URLCredential("user", "pass"));
    } else {
      challenge.continueWithoutCredential();
    }
  };
  std::unique_ptr<URLConnection> connection;
  load(connection, recorder, URLRequest(server.url("/private")));
  EXPECT_EQ(recorder.body, "welcome");
  // A single entry shows that the accepted login was not asked for again.
  EXPECT_EQ(recorder.challenges, std::vector<std::string>{"NSURLAuthenticationMethodHTTPBasic/0"});

  ConnectionRecorder giving;
  giving.answer = [](plat::URLAuthenticationChallenge& challenge) {
    challenge.useCredential(plat::URLCredential("user", "wrong"));
  };
  load(connection, giving, URLRequest(server.url("/private")));
  // Refused logins are counted, and a delegate that never gives up is asked a few times only.
  ASSERT_GE(giving.challenges.size(), 2u);
  // The count went from 0 to 1 after the first refusal, which lets a delegate notice that its
  // login did not work.
  EXPECT_EQ(giving.challenges[1], "NSURLAuthenticationMethodHTTPBasic/1");
  EXPECT_LT(giving.challenges.size(), 10u);
  // Once the attempts run out the load does not fail: the last 401 reply is delivered with its
  // body, like any other response.
  EXPECT_EQ(giving.response->statusCode(), 401);
  EXPECT_EQ(giving.body, "who?");
}

TEST_F(URLConnectionTest, CancelInsideACallbackEndsTheLoadWithoutFurtherCalls) {
  LoopbackServer server;
  // At 1 MiB the body is meant to take more than one data call. If it came whole in the first,
  // nothing would be left to cancel and the size check at the end would fail.
  Body big{std::string(1 << 20, 'z')};
  server.serve("/big", big);
  ConnectionRecorder recorder;
  recorder.cancelOnData = true;
  std::unique_ptr<URLConnection> connection;
  load(connection, recorder, URLRequest(server.url("/big")));
  // The recorder counted this end itself when it cancelled; a finish or failure reported
  // afterwards would make it 2.
  EXPECT_EQ(recorder.ends, 1);
  EXPECT_FALSE(recorder.error);
  EXPECT_LT(recorder.body.size(), big.bytes.size());
}

TEST_F(URLConnectionTest, ABodyPastItsCeilingFailsBeforeAByteBeyondItReachesTheDelegate) {
  LoopbackServer server;
  server.serveRepeated("/endless", "endless ");
  // This reply states its length of 1 GiB in its header, so it can be refused without reading the
  // body.
  server.serveRepeated("/announced", "endless ", uint64_t{1} << 30, true);
  // 4096 bytes are 512 repeats of the 8-byte text. No length is announced, so only counting what
  // arrives can enforce the ceiling.
  server.serveRepeated("/chunked", "endless ", 4096);
  struct Case {
    const char* path;
    uint64_t ceiling;
    bool fails;
    size_t delivered;  // bytes the delegate was handed at most
  };
  const Case cases[] = {
      {"/endless", 100000, true, 100000},  // never ends by itself
      {"/announced", 100000, true, 0},     // said at once: no byte is read
      {"/chunked", 4096, false, 4096},     // exactly the ceiling passes
      {"/chunked", 4095, true, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.ceiling));
    ConnectionRecorder recorder;
    std::unique_ptr<URLConnection> connection;
    load(connection, recorder, URLRequest(server.url(c.path)), c.ceiling);
    EXPECT_EQ(recorder.ends, 1);
    // An upper limit only, because a failing load may stop before it has handed over everything
    // the ceiling permits.
    EXPECT_LE(recorder.body.size(), c.delivered);
    if (!c.fails) {
      EXPECT_FALSE(recorder.error);
      // A body that just fits has to arrive whole, so here the size must match exactly.
      EXPECT_EQ(recorder.body.size(), c.delivered);
      continue;
    }
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code(), plat::kURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(recorder.error->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), server.url(c.path));
  }

  // A reply to HEAD announces a body that never comes.
  URLRequest head(server.url("/announced"));
  head.setHTTPMethod("HEAD");
  ConnectionRecorder asked;
  std::unique_ptr<URLConnection> headConnection;
  // The announced 1 GiB is far above the ceiling of 1000, yet the load passes, because the ceiling
  // applies to a body and HEAD brings none.
  load(headConnection, asked, head, 1000);
  EXPECT_FALSE(asked.error);
  ASSERT_TRUE(asked.response);
  EXPECT_EQ(asked.response->expectedContentLength(), int64_t{1} << 30);

  // A delegate that takes the body elsewhere lifts the ceiling once it has the response.
  server.serveRepeated("/file", "endless ", 1 << 20, true);
  ConnectionRecorder lifting;
  // The announced 1 MiB is above the ceiling of 1000, so this load succeeds only because the
  // length is checked after the response callback has returned.
  lifting.onResponse = [](URLConnection& connection) { connection.setMaximumBodyLength(std::nullopt); };
  std::unique_ptr<URLConnection> connection;
  load(connection, lifting, URLRequest(server.url("/file")), 1000);
  EXPECT_FALSE(lifting.error);
  EXPECT_EQ(lifting.body.size(), size_t{1} << 20);
}

TEST_F(URLConnectionTest, PostsABodyAndReportsItsProgress) {
  LoopbackServer server;
  server.handle("/echo", [](const testsupport::RecordedRequest& request) {
    return testsupport::Reply{201, request.method + ":" + request.body};
  });
  URLRequest request(server.url("/echo"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(std::string(5000, 'p'));
  ConnectionRecorder recorder;
  std::unique_ptr<URLConnection> connection;
  load(connection, recorder, request);
  EXPECT_EQ(recorder.response->statusCode(), 201);
  EXPECT_EQ(recorder.body, "POST:" + std::string(5000, 'p'));
  // The final report has to cover the whole body, with the total sent equal to the total expected.
  EXPECT_EQ(recorder.uploaded, 5000);
  EXPECT_EQ(recorder.uploadExpected, 5000);
}

TEST(URLResponse, ContentTypeAndLengthAreReadFromTheFields) {
  struct Case {
    const char* contentType;
    const char* length;
    const char* mime;
    const char* charset;
    int64_t expected;
  };
  // The type is lowercased, the charset loses its quotes and ends before the next parameter, and
  // "Charset" is found whatever its case. A length that is not a number, or is negative as in
  // "-3", gives -1 for unknown.
  const Case cases[] = {
      {"Application/JSON; Charset=utf-8", "12", "application/json", "utf-8", 12},
      {"text/html;charset=\"iso-8859-1\";q=1", "x", "text/html", "iso-8859-1", -1},
      {"", "-3", "", "", -1},
  };
  for (const Case& c : cases) {
    plat::HTTPHeaders headers;
    // The field names are written in two different cases on purpose, since the lookup must not
    // depend on case.
    headers.set("content-type", c.contentType);
    headers.set("CONTENT-LENGTH", c.length);
    URLResponse response("http://127.0.0.1/", 200, headers);
    EXPECT_EQ(response.mimeType(), c.mime) << c.contentType;
    EXPECT_EQ(response.textEncodingName(), c.charset) << c.contentType;
    EXPECT_EQ(response.expectedContentLength(), c.expected) << c.contentType;
  }
  EXPECT_EQ(URLResponse::localizedStringForStatusCode(404), "not found");
  // 599 has no phrase of its own, so the text for the whole 5xx class is the answer.
  EXPECT_EQ(URLResponse::localizedStringForStatusCode(599), "server error");
}

}  // namespace
