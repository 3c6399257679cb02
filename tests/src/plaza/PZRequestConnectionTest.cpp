/*
 * Runs request connections against a local test server, from building the URL and body to handing
 * results to the handlers. One queued request is sent as itself; several are folded into one batch
 * POST whose reply is split up again per request. Handlers arrive through the main run loop, so a
 * test starts a connection, runs the loop until its outcomes are filled and then checks them. The
 * token calls and retries go through shared hooks that tests replace and the fixture restores.
 * Later tests cover cancelling, legacy delegates, requests added by the connection itself, the
 * disk cache and the convenience calls built on top.
 */
#include "plaza/core/PZRequestConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestBody.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZTask.h"
#include "plaza/core/PZUtility.h"
#include "support/DiskCacheSupport.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::GraphCall;
using testsupport::PlazaServer;
using testsupport::Reply;
using testsupport::runMainLoopUntil;

// What one request's handler received.
struct RequestOutcome {
  // Tells a handler that ran without result or error from one that has not run yet.
  bool called = false;
  plat::Value result;  // null for no result
  std::optional<plat::Error> error;

  // Gives 0 for success, so a table can state the expected code without a separate flag.
  int64_t code() const { return error ? error->code() : 0; }
  int64_t status() const { return error ? error->userInfo()[PZErrorHTTPStatusCodeKey].integerValue(-1) : -1; }
  // Reads through the error without checking it, so it may be used only once an error is known to
  // be there.
  const plat::Value& parsed() const { return error->userInfo()[PZErrorParsedJSONResponseKey]; }
};

// The handler keeps a reference to the outcome, which must therefore outlive the callback. That is
// why tests wait for the handlers, even after a cancel, before the outcomes go out of scope. A
// missing result is recorded as a null value.
PZRequestMetadata::Handler record(RequestOutcome& outcome) {
  return [&outcome](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                    const std::optional<plat::Error>& error) {
    outcome.called = true;
    outcome.result = result ? result->toValue() : plat::Value();
    outcome.error = error;
  };
}

class PZRequestConnectionTest : public plazatest::PlazaLoadFixture {
 protected:
  // App ID and client token together form the fallback token "123|CT" that appears in the
  // expectations wherever a request has no session and no token of its own.
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    PZUtility::setBaseDomain(server.baseDomain());
    PZSettings::setDefaultAppID("123");
    PZSettings::setClientToken("CT");
  }
  void TearDown() override {
    // The hooks are one shared object, and some tests put in lambdas that refer to their local
    // variables. They have to be replaced before the next test starts a connection.
    PZRequestConnectionHooks::shared() = PZRequestConnectionHooks::withSystemAccount();
    PlazaLoadFixture::TearDown();
  }


  // Without a session argument the request is anonymous and falls back to the client token.
  static std::shared_ptr<PZRequest> request(std::string path, std::string method = "GET",
                                            PZRequest::Parameters parameters = {}, PZSession::Ptr session = nullptr) {
    return std::make_shared<PZRequest>(std::move(session), std::move(path), std::move(parameters), std::move(method));
  }

  std::string graph(const std::string& rest) const { return "https://graph." + server.baseDomain() + rest; }

  // The condition for the wait loops: a batch counts as finished when its last handler has run. An
  // empty list is finished at once.
  static bool allCalled(const std::vector<RequestOutcome>& outcomes) {
    for (const RequestOutcome& o : outcomes) {
      if (!o.called) return false;
    }
    return true;
  }

};

// Treats an absent body like an empty one.
std::string bodyOf(const plat::URLRequest& request) { return request.httpBody().value_or(""); }

// Building requests.

TEST_F(PZRequestConnectionTest, ASingleGetCarriesItsQueryInDictionaryOrderAndAnEmptyMultipartBody) {
  auto me = request("me", "GET", {}, openSessionWithToken("TOKEN-T1"));
  auto connection = PZRequestConnection::create();
  connection->addRequest(me, nullptr);
  const plat::URLRequest built = connection->urlRequest();
  // Access token, format and sdk were not passed by the caller; the connection adds them. They
  // appear sorted by key.
  EXPECT_EQ(built.url(), graph("/v2.0/me?access_token=TOKEN-T1&format=json&sdk=ios"));
  EXPECT_EQ(built.httpMethod(), "GET");
  EXPECT_EQ(bodyOf(built), "");
  EXPECT_EQ(built.valueForHTTPHeaderField("Content-Type"),
            "multipart/form-data; boundary=3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f");
  EXPECT_EQ(built.valueForHTTPHeaderField("User-Agent"), "PZiOSSDK.3.14.1");
  EXPECT_EQ(built.timeoutInterval(), 180);
  // The additions are stored in the request itself and not just in the URL, so a request's
  // parameters differ after urlRequest().
  EXPECT_EQ(me->parameters().size(), 3u);
  EXPECT_FALSE(connection->urlRequestError());
}

// The video host needs both a POST and a path whose last segment is "videos", in upper or lower
// case. A further segment after it or a GET leads back to the normal host. A single request's
// method is sent in capitals.
TEST_F(PZRequestConnectionTest, HostsFollowTheVideoRuleAndMethodsTheirCase) {
  struct Case {
    const char* path;
    const char* method;
    const char* host;
    const char* sent;
  } cases[] = {
      {"me/videos", "POST", "https://graph-video.", "POST"},
      {"12345/Videos", "post", "https://graph-video.", "POST"},
      {"me/videos/extra", "POST", "https://graph.", "POST"},
      {"me/videos", "GET", "https://graph.", "GET"},
      {"me/feed", "delete", "https://graph.", "DELETE"},
  };
  for (const Case& c : cases) {
    auto connection = PZRequestConnection::create();
    connection->addRequest(request(c.path, c.method), nullptr);
    const plat::URLRequest built = connection->urlRequest();
    // rfind with position 0 can match only at the start, so this compares the beginning of the URL
    // without searching the rest.
    EXPECT_EQ(built.url().rfind(c.host + server.baseDomain() + "/v2.0/" + c.path + "?", 0), 0u) << built.url();
    EXPECT_EQ(built.httpMethod(), c.sent) << c.path;
  }
  // A REST call goes to the API host; a version part replaces the settings'.
  auto rest = PZRequest::createWithRestMethod(nullptr, "auth.extendSSOAccessToken", {}, "GET");
  // An override replaces the version part even when it is empty: "v2.3" gives /v2.3/me, while ""
  // removes the part and gives /me.
  auto versioned = request("me");
  versioned->overrideVersionPartWith("v2.3");
  auto unversioned = request("me");
  unversioned->overrideVersionPartWith("");
  const std::pair<std::shared_ptr<PZRequest>, std::string> urls[] = {
      {rest, "https://api." + server.baseDomain() + "/v2.0/method/auth.extendSSOAccessToken?"},
      {versioned, graph("/v2.3/me?")},
      {unversioned, graph("/me?")},
  };
  for (const auto& [r, prefix] : urls) {
    auto connection = PZRequestConnection::create();
    connection->addRequest(r, nullptr);
    EXPECT_EQ(connection->urlRequest().url().rfind(prefix, 0), 0u) << connection->urlRequest().url();
  }
}

TEST_F(PZRequestConnectionTest, TheAccessTokenComesFromSessionParameterOrClientToken) {
  struct Case {
    PZSession::Ptr session;
    std::optional<std::string> parameter;
    bool skipClientToken;
    std::optional<std::string> clientToken;
    std::optional<std::string> expected;
  };
  // The order of precedence is the session, the request's own parameter, then the app ID joined
  // with the client token. The first row offers all three and the session wins. The fallback
  // disappears when the request opts out or when the client token is empty, and then no token is
  // sent at all.
  const Case cases[] = {
      {openSessionWithToken("TOKEN-S"), "TOKEN-P", false, "CT", "TOKEN-S"},
      {nullptr, "TOKEN-P", true, "CT", "TOKEN-P"},
      {nullptr, std::nullopt, true, "CT", std::nullopt},
      {nullptr, std::nullopt, false, "CT", "123|CT"},
      {nullptr, std::nullopt, false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The setting is global, so it is set for each row and not left over from the one before.
    PZSettings::setClientToken(c.clientToken);
    PZRequest::Parameters parameters;
    if (c.parameter) parameters["access_token"] = plat::Value(*c.parameter);
    auto r = request("me", "GET", parameters, c.session);
    r->setSkipClientToken(c.skipClientToken);
    auto connection = PZRequestConnection::create();
    connection->addRequest(r, nullptr);
    EXPECT_EQ(connection->accessTokenWithRequest(*r), c.expected);
    // Called for its side effect: building the URL stores the chosen token among the request's
    // parameters, which the next lines read back.
    connection->urlRequest();
    // A parameter may hold an image as well as a value, hence the std::get. Where no token is
    // expected, the key itself must be absent.
    auto it = r->parameters().find("access_token");
    EXPECT_EQ(it != r->parameters().end() ? std::optional(std::get<plat::Value>(it->second).stringValue())
                                          : std::nullopt,
              c.expected);
  }
}

// Binary parameters leave the entry and become parts of the outer body, tied to it by name; what
// remains travels in the entry's relative URL.
TEST_F(PZRequestConnectionTest, ABatchNamesItsAttachmentsPerEntryAndKeepsTheMethodsAsSet) {
  auto first = request("me/photos", "post", {{"source", plat::Image(2, 2)}, {"caption", plat::Value("a b")}});
  auto second = request("me/staging_resources", "POST", {{"file", plat::Value(plat::Value::Data{1, 2, 3})}});
  auto connection = PZRequestConnection::create();
  connection->addRequest(first, nullptr, std::string("one"));
  connection->addRequest(second, nullptr);
  const plat::URLRequest built = connection->urlRequest();
  // The batch goes to the bare version URL; the paths of the single requests appear only inside
  // the batch part.
  EXPECT_EQ(built.url(), graph("/v2.0"));
  EXPECT_EQ(built.httpMethod(), "POST");
  const auto parts = testsupport::parseMultipart(bodyOf(built), *built.valueForHTTPHeaderField("Content-Type"));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].first, "batch_app_id");
  EXPECT_EQ(parts[0].second.content, "123");
  EXPECT_EQ(parts[1].first, "batch");
  // Attachments are numbered across the whole batch, so the second request's file is file1
  // although it is the first of its own entry.
  EXPECT_EQ(parts[2].first, "file0");
  EXPECT_EQ(parts[2].second.contentType, "image/jpeg");
  EXPECT_EQ(parts[3].first, "file1");
  EXPECT_EQ(parts[3].second.contentType, "content/unknown");
  EXPECT_EQ(parts[3].second.content, std::string("\x01\x02\x03"));
  const plat::Value batch = plat::parseJson(parts[1].second.content);
  ASSERT_EQ(batch.arrayValue().size(), 2u);
  // Stays in lower case as set, unlike the method of a request sent alone, which is put in
  // capitals.
  EXPECT_EQ(batch[0]["method"], plat::Value("post"));
  EXPECT_EQ(batch[0]["name"], plat::Value("one"));
  EXPECT_EQ(batch[0]["attached_files"], plat::Value("file0"));
  // The values are percent-encoded inside the entry: the bar in 123|CT becomes %7C and the space
  // in "a b" becomes %20. The image is missing from the list because it travels as file0.
  EXPECT_EQ(batch[0]["relative_url"], plat::Value("me/photos?access_token=123%7CCT&caption=a%20b&format=json&sdk=ios"));
  EXPECT_EQ(batch[1]["attached_files"], plat::Value("file1"));
  // A request queued without a name gets no name key at all, rather than an empty one.
  EXPECT_FALSE(batch[1].find("name"));
  // The body ends with the last part's record boundary, no closing delimiter.
  EXPECT_TRUE(bodyOf(built).ends_with("\r\n--3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f\r\n"));
}

TEST_F(PZRequestConnectionTest, NothingQueuedOrABatchWithoutApplicationIdRaises) {
  auto empty = PZRequestConnection::create();
  try {
    // Must throw; the FAIL after it catches the case in which a request was built from nothing.
    empty->urlRequest();
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), PZInvalidOperationException);
    EXPECT_EQ(e.reason(), "PZRequestConnection: Must have at least one request or urlRequest not specified.");
  }
  // The requests below have no session either, so nothing is left from which the batch could take
  // its application ID.
  PZSettings::setDefaultAppID(std::nullopt);
  auto batch = PZRequestConnection::create();
  batch->addRequest(request("a"), nullptr);
  batch->addRequest(request("b"), nullptr);
  try {
    // Here start() itself throws to the caller instead of reporting through a handler, and it does
    // so before anything reaches the server.
    batch->start();
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.reason(),
              "PZRequestConnection: At least one request in a batch must have an open PZSession, or a default app ID "
              "must be specified.");
  }
  EXPECT_EQ(server.batches(), 0);
}

TEST_F(PZRequestConnectionTest, GraphObjectsFlattenByValueOnlyForOpenGraphActions) {
  // Builds the same object for each path: a nested object whose one key is a url, and a list of a
  // string and a number. Differences in the output can then come from the path alone.
  const auto post = [](const std::string& path) {
    auto image = PZGraphObject::graphObject();
    image->setObject(plat::Value("http://i/1.png"), "url");
    auto object = PZGraphObject::graphObject();
    object->setObject(PZGraphValue(image), "image");
    object->setObject(plat::Value(plat::Value::Array{plat::Value("x"), plat::Value(7)}), "tags");
    return PZRequest::createForPost(nullptr, path, object);
  };
  // In a batch the relative URL decides.
  auto connection = PZRequestConnection::create();
  connection->addRequest(post("me/app:cook"), nullptr);
  connection->addRequest(post("me/feed"), nullptr);
  const plat::URLRequest built = connection->urlRequest();
  const auto parts = testsupport::parseMultipart(bodyOf(built), *built.valueForHTTPHeaderField("Content-Type"));
  const plat::Value batch = plat::parseJson(parts.at(1).second.content);
  // For the action path the nested object is spread out by key, giving image[url]=... For the feed
  // path it shrinks to its url, giving image=... Lists are written by index in both cases, and the
  // number 7 becomes text.
  EXPECT_EQ(batch[0]["body"], plat::Value("image[url]=http%3A%2F%2Fi%2F1.png&tags[0]=x&tags[1]=7"));
  EXPECT_EQ(batch[1]["body"], plat::Value("image=http%3A%2F%2Fi%2F1.png&tags[0]=x&tags[1]=7"));
  // Alone, the URL's path begins with the version: by reference.
  auto single = PZRequestConnection::create();
  single->addRequest(post("me/app:cook"), nullptr);
  const plat::URLRequest alone = single->urlRequest();
  std::map<std::string, std::string> form;
  for (const auto& [name, part] :
       testsupport::parseMultipart(bodyOf(alone), *alone.valueForHTTPHeaderField("Content-Type"))) {
    form[name] = part.content;
  }
  EXPECT_EQ(form["image"], "http://i/1.png");
  EXPECT_EQ(form["tags[1]"], "7");
  EXPECT_EQ(form["access_token"], "123|CT");  // a string parameter of a POST is a form value too
}

// A quote in a key can be encoded and the request goes out; a line break has no such form here, so
// the request fails as a whole and is not sent without the field.
TEST_F(PZRequestConnectionTest, AKeyWithAQuoteIsEscapedAndOneWithALineBreakFailsTheRequestUnsent) {
  auto quoted = PZRequestConnection::create();
  quoted->addRequest(request("me/feed", "POST", {{"a\"b", plat::Value("v")}}), nullptr);
  EXPECT_NE(bodyOf(quoted->urlRequest()).find("name=\"a%22b\""), std::string::npos);
  EXPECT_FALSE(quoted->urlRequestError());

  // The server would answer with success, so a request that slipped through would show as a result
  // as well as in the call list.
  server.handleGraph("/me/feed", [](const GraphCall&) { return Reply(200, R"({"id":"1"})", "application/json"); });
  // From a parameter, and from a graph object's key.
  auto object = PZGraphObject::graphObject();
  object->setObject(plat::Value("x"), "k\r\nContent-Type: text/html");
  // The GET row shows that the key check is not limited to requests with form fields.
  const std::shared_ptr<PZRequest> forged[] = {
      request("me/feed", "POST", {{"a\r\nX-Forged: 1", plat::Value("v")}}),
      request("me/feed", "GET", {{"a\nb", plat::Value("v")}}),
      PZRequest::createForPost(nullptr, "me/feed", object),
  };
  for (const auto& r : forged) {
    RequestOutcome outcome;
    auto connection = PZRequestConnection::create();
    connection->addRequest(r, record(outcome));
    connection->start();
    // Unlike the exceptions above, this failure reaches the handler, and start() returns normally.
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), PZSDKDomain);
    EXPECT_EQ(outcome.code(), PZErrorInvalidRequestBody);
    EXPECT_TRUE(outcome.result.isNull());
    // A request that never went out still ends as Completed, the same state as after a reply.
    EXPECT_EQ(connection->state(), PZRequestConnection::StateCompleted);
  }
  EXPECT_TRUE(server.graphCalls().empty());
}

TEST_F(PZRequestConnectionTest, TheRequestLogHidesEveryTokenUsed) {
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorPZRequests});
  auto connection = PZRequestConnection::create();
  connection->addRequest(request("me", "GET", {}, openSessionWithToken("SECRET-1")), nullptr);
  // This token comes from a parameter and not from a session; it has to be hidden as well.
  connection->addRequest(request("me/friends", "GET", {{"access_token", plat::Value("SECRET-2")}}), nullptr);
  connection->urlRequest();
  std::string logged;
  for (const std::string& line : log.lines()) logged += line + "\n";
  EXPECT_NE(logged.find("Request <#"), std::string::npos);
  EXPECT_NE(logged.find("UserAgent:\tPZiOSSDK.3.14.1"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ACCESS_TOKEN_REMOVED"), std::string::npos);
  // Both tokens begin with this text, so one search covers the two of them.
  EXPECT_EQ(logged.find("SECRET-"), std::string::npos);
}

// Replies from the server.

TEST_F(PZRequestConnectionTest, EveryReplyCaseEndsInItsResultOrError) {
  // Routes for the cases below. The failing ones differ on purpose: a 400 with an error object, a
  // 200 whose error is mere text, and replies that are not JSON.
  server.handleGraph("/ok", [](const GraphCall&) { return Reply(200, R"({"id":"4"})", "application/json"); });
  server.handleGraph("/bad", [](const GraphCall&) {
    return Reply(400, R"({"error":{"message":"Bad","type":"OAuthException","code":190}})", "application/json");
  });
  server.handleGraph("/fails", [](const GraphCall&) { return Reply(200, R"({"error":"nope"})", "application/json"); });
  server.handleGraph("/text", [](const GraphCall&) { return Reply(200, "plain words", "text/plain"); });
  server.handleGraph("/picture", [](const GraphCall&) { return Reply(200, "\x89PNG", "image/png"); });

  struct Expected {
    int64_t code;    // 0: success
    int64_t status;  // -1: no error
    plat::Value result;
  };
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // A ready-made reply to the whole batch. Without one, the server answers entry by entry from
    // the routes above.
    std::optional<Reply> batchReply;
    std::vector<Expected> expected;
  };
  const plat::Value four(plat::Value::Dictionary{{"id", plat::Value("4")}});
  // Within a batch the entry's own code counts: the entry with 400 fails with status 400 although
  // the reply around it was 200. The entry without a code reports the outer 200. An error that is
  // text, as in {"error":"nope"}, is an ordinary result. One element for two requests fails both,
  // since the elements can no longer be matched. Plain text is wrapped under a key of its own, and
  // an image is refused with status 0.
  const std::vector<Case> cases = {
      {"200", {"/ok"}, std::nullopt, {{0, -1, four}}},
      {"400", {"/bad"}, std::nullopt, {{PZErrorHTTPError, 400, {}}}},
      {"batch", {"/ok", "/ok", "/ok"},
       Reply(200, R"([{"code":200,"headers":null,"body":"{\"id\":\"4\"}"},)"
                  R"({"code":400,"body":"{\"error\":{\"code\":100}}"},{"error":{"message":"x"}}])",
             "application/json"),
       {{0, -1, four}, {PZErrorHTTPError, 400, {}}, {PZErrorRequestConnectionApi, 200, {}}}},
      {"batch by entry", {"/ok", "/bad", "/fails"}, std::nullopt,
       {{0, -1, four}, {PZErrorHTTPError, 400, {}}, {0, -1, plat::Value(plat::Value::Dictionary{{"error", plat::Value("nope")}})}}},
      {"short batch", {"/ok", "/ok"}, Reply(200, R"([{"code":200,"body":"{}"}])", "application/json"),
       {{PZErrorProtocolMismatch, 200, {}}, {PZErrorProtocolMismatch, 200, {}}}},
      {"batch not an array", {"/ok", "/ok"}, Reply(200, R"({"a":1})", "application/json"),
       {{PZErrorProtocolMismatch, 200, {}}, {PZErrorProtocolMismatch, 200, {}}}},
      {"plain text", {"/text"}, std::nullopt,
       {{0, -1, plat::Value(plat::Value::Dictionary{{"PLAZA_NON_JSON_RESULT", plat::Value("plain words")}})}}},
      {"image", {"/picture"}, std::nullopt, {{PZErrorNonTextMimeTypeReturned, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the reply of the case before when this one has none.
    server.setBatchReply(c.batchReply);
    // Sized once, before the handlers take references to the elements; growing it later would
    // leave them dangling.
    std::vector<RequestOutcome> outcomes(c.paths.size());
    auto connection = PZRequestConnection::create();
    // The routes are written with a leading slash and the request paths without, so the first
    // character is dropped.
    for (size_t i = 0; i < c.paths.size(); ++i) connection->addRequest(request(c.paths[i].substr(1)), record(outcomes[i]));
    connection->start();
    // If the wait fails the function returns while outcomes are still referred to, so nothing
    // after this line relies on unfilled ones.
    ASSERT_TRUE(runMainLoopUntil([&] { return allCalled(outcomes); }));
    EXPECT_EQ(connection->state(), PZRequestConnection::StateCompleted);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(outcomes[i].code(), c.expected[i].code);
      EXPECT_EQ(outcomes[i].status(), c.expected[i].status);
      EXPECT_EQ(outcomes[i].result, c.expected[i].result);
      if (outcomes[i].error) {
        EXPECT_EQ(outcomes[i].error->domain(), PZSDKDomain);
      }
    }
  }
  server.setBatchReply(std::nullopt);
}

TEST_F(PZRequestConnectionTest, ErrorsCarryTheReplyTheyCameFrom) {
  server.handleGraph("/ok", [](const GraphCall&) { return Reply(200, R"({"id":"4"})", "application/json"); });
  server.handleGraph("/bad", [](const GraphCall&) {
    return Reply(400, R"({"error":{"code":190,"error_subcode":463}})", "application/json");
  });
  // Alone: the parsed response is the single result {"code", "body"}.
  RequestOutcome alone;
  auto session = openSessionWithToken("TOKEN-T");
  auto connection = PZRequestConnection::create();
  auto lone = request("bad", "GET", {}, session);
  // The reply's 190/463 would otherwise close the session, which the batch further down still
  // needs.
  lone->setCanCloseSessionOnError(false);
  connection->addRequest(lone, record(alone));
  connection->start();
  ASSERT_TRUE(runMainLoopUntil([&] { return alone.called; }));
  EXPECT_EQ(alone.parsed()["code"], plat::Value(400));
  EXPECT_EQ(alone.parsed()["body"]["error"]["error_subcode"], plat::Value(463));
  // The session is recorded in the error as a string and not as an object.
  EXPECT_TRUE(alone.error->userInfo()[PZErrorSessionKey].isString());
  int32_t code = 0, subcode = 0;
  // A lone result is not an array, and index 0 reads its codes directly.
  PZErrorUtility::pzerrorGetCodeValueForError(*alone.error, 0, &code, &subcode);
  EXPECT_EQ(subcode, 463);
  EXPECT_TRUE(session->isOpen());

  // In a batch the failing element itself; its invalid-session error closes
  // the session (which may close it).
  std::vector<RequestOutcome> outcomes(2);
  auto batch = PZRequestConnection::create();
  batch->addRequest(request("ok", "GET", {}, session), record(outcomes[0]));
  batch->addRequest(request("bad", "GET", {}, session), record(outcomes[1]));
  batch->start();
  ASSERT_TRUE(runMainLoopUntil([&] { return allCalled(outcomes); }));
  // The failure of the second entry does not touch the first, even though both use the session
  // that gets closed.
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_EQ(outcomes[1].parsed()["code"], plat::Value(400));
  EXPECT_EQ(outcomes[1].parsed()["body"]["error"]["code"], plat::Value(190));
  EXPECT_FALSE(session->isOpen());
}

TEST_F(PZRequestConnectionTest, CancelTellsEveryRequestAndKeepsTheCancelledState) {
  server.handleGraph("/slow", [](const GraphCall&) {
    return Reply(200, R"({"id":"1"})", "application/json");
  });
  std::vector<RequestOutcome> outcomes(2);
  auto connection = PZRequestConnection::create();
  connection->addRequest(request("slow"), record(outcomes[0]));
  connection->addRequest(request("slow"), record(outcomes[1]));
  // The run loop does not turn between start and cancel, so no handler can have received the reply
  // yet.
  connection->start();
  connection->cancel();
  EXPECT_EQ(connection->state(), PZRequestConnection::StateCancelled);
  // The state changes at once, but the handlers are awaited through the run loop, so callers must
  // keep their data alive after cancel() returns.
  ASSERT_TRUE(runMainLoopUntil([&] { return allCalled(outcomes); }));
  for (const RequestOutcome& o : outcomes) {
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->domain(), PZSDKDomain);
    EXPECT_EQ(o.code(), PZErrorOperationCancelled);
    // The cancel error says nothing about a reply or a status; its code is all there is to go by.
    EXPECT_TRUE(o.error->userInfo().dictionaryValue().empty());
  }
  // Checked again after the handlers have run: finishing must not turn Cancelled into Completed.
  EXPECT_EQ(connection->state(), PZRequestConnection::StateCancelled);
}

// A legacy delegate that writes down the order of its calls.
class OrderDelegate : public PZRequestDelegate {
 public:
  // Five bits set, as many as there are callbacks below. Leaving bits out would tell the
  // connection not to expect the corresponding calls.
  uint32_t respondsTo() const override { return 0x1f; }
  void requestLoading(PZRequest&) override { calls.push_back("loading"); }
  // The response may be missing, and this is written down as a distinct entry so the order stays
  // visible.
  void requestDidReceiveResponse(PZRequest&, const std::optional<plat::URLResponse>& response) override {
    calls.push_back(response ? "response " + std::to_string(response->statusCode()) : "response none");
  }
  void requestDidLoadRawResponse(PZRequest&, const std::vector<uint8_t>& data) override {
    calls.push_back("raw " + std::string(data.begin(), data.end()));
  }
  void requestDidLoad(PZRequest&, const plat::Value& result) override { calls.push_back("load " + plat::toJson(result)); }
  void requestDidFailWithError(PZRequest&, const plat::Error& error) override {
    calls.push_back("fail " + std::to_string(error.code()));
  }
  std::vector<std::string> calls;
};

// The raw bytes come before the parsed result or the error. A 200 reply with an error_msg key ends
// in the failure call, and then the load call does not come.
TEST_F(PZRequestConnectionTest, ALegacyDelegateHearsTheReplyInOrderAndNoHandlerRuns) {
  server.handleGraph("/ok", [](const GraphCall&) { return Reply(200, R"({"id":"4"})", "application/json"); });
  server.handleGraph("/bad", [](const GraphCall&) { return Reply(200, R"({"error_msg":"x"})", "application/json"); });
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"ok", {"loading", "response 200", R"(raw {"id":"4"})", R"(load {"id":"4"})"}},
      {"bad", {"loading", "response 200", R"(raw {"error_msg":"x"})", "fail 3"}},
  };
  for (const auto& [path, expected] : cases) {
    // Set as a plain pointer, so the delegate has to live until the request is complete; the wait
    // below ensures that before the scope ends.
    OrderDelegate delegate;
    auto r = request(path);
    r->setDelegate(&delegate);
    RequestOutcome outcome;
    auto connection = PZRequestConnection::create();
    connection->addRequest(r, record(outcome));
    connection->start();
    // True as soon as start() returns, before the loop has delivered anything.
    EXPECT_TRUE(r->loading());
    // Waits on the request's state, because the recording handler is not expected to run.
    ASSERT_TRUE(runMainLoopUntil([&] { return r->state() == PZRequest::StateComplete; }));
    EXPECT_EQ(delegate.calls, expected);
    EXPECT_EQ(r->error().has_value(), std::string(path) == "bad");
    // Handlers would run on a later turn of the loop: none is queued.
    plat::RunLoop::main().runOnce(0.05);
    EXPECT_FALSE(outcome.called);
  }
}

TEST_F(PZRequestConnectionTest, PiggybacksExtendThenRefreshButNeverPastFiftyRequests) {
  server.handleGraph("/me", [](const GraphCall&) { return Reply(200, R"({"id":"1"})", "application/json"); });
  server.handleGraph("/me/permissions", [](const GraphCall&) {
    return Reply(200, R"({"data":[{"permission":"email","status":"granted"}]})", "application/json");
  });
  server.handleGraph("/method/auth.extendSSOAccessToken", [](const GraphCall&) {
    return Reply(200, R"({"access_token":"TOKEN-EXT","expires_at":1900000000})", "application/json");
  });
  // These two are filled by hooks and not by request handlers; they show that the replies to the
  // added requests were used.
  int refreshed = 0;
  std::optional<std::string> extended;
  PZRequestConnectionHooks& hooks = PZRequestConnectionHooks::shared();
  // Writes token and expiry as one text, so a single comparison covers both; the expiry must come
  // out as the very number of seconds the server sent.
  hooks.refreshAccessToken = [&extended](PZSession&, const std::optional<std::string>& token, plat::Value::Date expiry) {
    extended = token.value_or("") + " " + std::to_string(std::chrono::system_clock::to_time_t(expiry));
  };
  // Due when the connections start; the session then answers no, as it
  // would for the next hour.
  bool due = true;
  hooks.shouldExtendAccessToken = [&due](PZSession&) { return due; };
  hooks.shouldRefreshPermissions = [&due](PZSession&) { return due; };
  hooks.handleRefreshPermissions = [&refreshed](PZSession&, const PZGraphObject::Ptr&) { ++refreshed; };
  auto session = openSessionWithToken("TOKEN-T");
  std::vector<RequestOutcome> outcomes(2);
  auto connection = PZRequestConnection::create();
  connection->addRequest(request("me", "GET", {}, session), record(outcomes[0]));
  connection->addRequest(request("me", "GET", {}, session), record(outcomes[1]));
  connection->start();
  due = false;
  // The two queued requests are followed by two added ones: the token extension at index 2 and the
  // permissions refresh at index 3. The caller's own requests keep their places.
  ASSERT_EQ(connection->requests().size(), 4u);
  EXPECT_EQ(connection->requests()[2]->request()->restMethod(), "auth.extendSSOAccessToken");
  EXPECT_TRUE(PZRequestConnection::isPermissionsRequest(*connection->requests()[3]->request()));
  // The refresh runs without the caller's knowledge, so its failure must not close the session.
  EXPECT_FALSE(connection->requests()[3]->request()->canCloseSessionOnError());
  // The added requests have no outcome in the list, so their effects are waited for separately.
  ASSERT_TRUE(runMainLoopUntil([&] { return allCalled(outcomes) && refreshed == 1 && extended; }));
  EXPECT_EQ(extended, "TOKEN-EXT 1900000000");

  // Both additions are due again but would make 52 requests, so none is added and the count stays
  // at 50.
  std::vector<RequestOutcome> fifty(50);
  auto full = PZRequestConnection::create();
  for (RequestOutcome& o : fifty) full->addRequest(request("me", "GET", {}, session), record(o));
  due = true;
  full->start();
  due = false;
  EXPECT_EQ(full->requests().size(), 50u);
  // The count was all that mattered, so no reply is needed. The handlers are still awaited,
  // because they refer to the elements of fifty.
  full->cancel();
  ASSERT_TRUE(runMainLoopUntil([&] { return allCalled(fifty); }));
}

// The server keeps rejecting the token with 463, yet the caller sees the retry error, because the
// token was renewed before the handler was told.
TEST_F(PZRequestConnectionTest, AnExpiredSystemAccountTokenIsRenewedAndTheRequestToldToRetry) {
  server.handleGraph("/me", [](const GraphCall&) {
    return Reply(400, R"({"error":{"code":190,"error_subcode":463}})", "application/json");
  });
  // The session is brought to Open by hand, through CreatedOpening, with a token of the system
  // account's login type. The null caching strategy is passed in so that the session does not use
  // the default one.
  auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                   PZSessionTokenCachingStrategy::nullCacheInstance());
  session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  session->transitionToState(PZSessionStateOpen,
                             PZAccessTokenData("TOKEN-SYSTEM", std::vector<std::string>{}, PZUtility::distantFuture(),
                                               PZSessionLoginTypeSystemAccount, PZUtility::currentDate(),
                                               PZUtility::currentDate()),
                             false);
  std::vector<std::string> steps;
  PZRequestConnectionHooks& hooks = PZRequestConnectionHooks::shared();
  hooks.canRequestAccessWithoutUI = [] { return true; };
  // Both hooks return finished tasks, so the chain of renewal runs without a real account store,
  // and the step names record the order.
  hooks.renewSystemAuthorization = [&steps] {
    steps.push_back("renew");
    return PZTask::taskWithResult(0);
  };
  hooks.requestAccessToAccountStore = [&steps](PZSession&) {
    steps.push_back("access");
    return PZTask::taskWithResult(std::string("TOKEN-NEW"));
  };
  hooks.refreshAccessToken = [&steps](PZSession&, const std::optional<std::string>& token, plat::Value::Date expiry) {
    // The expiry is noted as "never" if it is the distant future: the account store supplies a
    // token without an end date.
    steps.push_back("refresh " + token.value_or("") + (expiry == PZUtility::distantFuture() ? " never" : ""));
  };
  bool retried = false;
  auto connection = PZRequestConnection::create();
  // The hook is shared by all connections, so others are ignored. The lambda refers to the
  // variable connection, which is why that is created first.
  hooks.performRetries = [&steps, &retried, &connection](const PZRequestConnection::Ptr& finished) {
    if (finished != connection) return;
    steps.push_back("retries");
    retried = true;
  };
  RequestOutcome outcome;
  // Notes its own step before storing the outcome, so the handler's place among the hooks can be
  // checked.
  connection->addRequest(request("me", "GET", {}, session), [&](const auto& c, const auto& result, const auto& error) {
    steps.push_back("handler");
    record(outcome)(c, result, error);
  });
  connection->start();
  // Retries come after the handler, so waiting for the handler alone could stop before the last
  // step.
  ASSERT_TRUE(runMainLoopUntil([&] { return retried; }));
  // The new token must be in the session before the handler runs, since a caller may repeat its
  // request from there. The retries follow once the handler has been told.
  EXPECT_EQ(steps, (std::vector<std::string>{"renew", "access", "refresh TOKEN-NEW never", "handler", "retries"}));
  int32_t code = 0, subcode = 0;
  // The server sent 463; reading 65000 shows that the error was exchanged and not passed on.
  PZErrorUtility::pzerrorGetCodeValueForError(*outcome.error, 0, &code, &subcode);
  EXPECT_EQ(subcode, 65000) << "the retry error";
  EXPECT_TRUE(session->isOpen()) << "a renewed session stays open";
}

TEST_F(PZRequestConnectionTest, ACacheIdentityStoresA200AndAnswersBeforeStartReturns) {
  int served = 0;
  server.handleGraph("/list", [&served](const GraphCall&) {
    ++served;
    return Reply(200, R"({"data":[1]})", "application/json");
  });
  server.handleGraph("/missing", [](const GraphCall&) { return Reply(404, R"({"error":{"code":803}})", "application/json"); });
  // The first round is answered by the server for both paths. The 404 reply is there to show that
  // a failure does not get stored.
  for (const char* path : {"list", "missing"}) {
    RequestOutcome outcome;
    auto connection = PZRequestConnection::create();
    connection->addRequest(request(path), record(outcome));
    connection->startWithCacheIdentity("picker", true);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }));
    EXPECT_FALSE(connection->isResultFromCache());
  }
  // The cache writes on a queue of its own, so that queue has to be emptied before looking for the
  // entry.
  plazatest::drain(PZDataDiskCache::sharedCache());
  // The key is a prefix with the identity, followed by the full URL including the token. A request
  // with another token therefore does not find this entry.
  EXPECT_TRUE(PZDataDiskCache::sharedCache().dataForURL("PZRequestCache://picker/" +
                                                        graph("/v2.0/list?access_token=123%7CCT&format=json&sdk=ios")));
  EXPECT_FALSE(PZDataDiskCache::sharedCache().dataForURL(
      "PZRequestCache://picker/" + graph("/v2.0/missing?access_token=123%7CCT&format=json&sdk=ios")));

  const size_t callsBefore = server.graphCalls().size();
  RequestOutcome cached;
  auto connection = PZRequestConnection::create();
  connection->addRequest(request("list"), record(cached));
  connection->startWithCacheIdentity("picker", true);
  // Checked without turning the run loop: the stored reply is already accepted and the state
  // Completed when start returns. The handler nevertheless comes through the loop, so it is
  // awaited next.
  EXPECT_TRUE(connection->isResultFromCache());
  EXPECT_EQ(connection->state(), PZRequestConnection::StateCompleted);
  ASSERT_TRUE(runMainLoopUntil([&] { return cached.called; }));
  EXPECT_FALSE(cached.error);
  EXPECT_EQ(cached.result["data"][0], plat::Value(1));
  // No new call of any kind reached the server, which also rules out a refresh in the background.
  EXPECT_EQ(server.graphCalls().size(), callsBefore);
  EXPECT_EQ(served, 1);
}

TEST_F(PZRequestConnectionTest, AStartedRequestReachesTheServerWithItsBody) {
  std::optional<GraphCall> seen;
  // The route's lambda may run outside the test's thread, so writing and reading the call both
  // take the lock.
  std::mutex mutex;
  server.handleGraph("/me/photos", [&](const GraphCall& call) {
    std::lock_guard lock(mutex);
    seen = call;
    return Reply(200, R"({"id":"9"})", "application/json");
  });
  RequestOutcome outcome;
  auto r = PZRequest::requestWithGraphPath("me/photos", {{"picture", plat::Image(3, 3)}, {"message", plat::Value("hi")}},
                                           "POST");
  auto connection = r->startWithCompletionHandler(record(outcome));
  ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }));
  EXPECT_FALSE(outcome.error);
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->version, "v2.0");
  // A text parameter of a lone POST is sent twice, in the query and as a form field. The image
  // goes only into the body, with its key as filename.
  EXPECT_EQ(seen->query.at("message"), "hi");
  EXPECT_EQ(seen->form.at("message"), "hi");
  EXPECT_EQ(seen->form.at("access_token"), "123|CT");
  EXPECT_EQ(seen->files.at("picture").contentType, "image/jpeg");
  EXPECT_EQ(seen->files.at("picture").filename, "picture");
  // Without a session nothing is added to the connection.
  EXPECT_EQ(connection->requests().size(), 1u);
}

TEST_F(PZRequestConnectionTest, StartMethodsSendWithTheOpenActiveSession) {
  std::vector<GraphCall> calls;
  std::mutex mutex;
  server.handleGraph("/me", [&](const GraphCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    return Reply(200, R"({"id":"1","name":"A"})", "application/json");
  });
  // The active session is shared state: the call below picks it up without being given one, and it
  // is reset further down so that later tests do not inherit it.
  PZSession::setActiveSession(openSessionWithToken("TOKEN-ACTIVE"));
  RequestOutcome outcome;
  auto connection = PZRequestConnection::startForMe(record(outcome));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->state(), PZRequestConnection::StateStarted);
  ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }));
  EXPECT_EQ(outcome.result["name"], plat::Value("A"));
  // A null object yields no connection, so callers have to check the returned pointer before using
  // it.
  EXPECT_FALSE(PZRequestConnection::startForPostOpenGraphObject(nullptr, record(outcome)));
  PZSession::resetActiveSessionForTesting();
  std::lock_guard lock(mutex);
  // One call in total: the attempt with the null object sent nothing.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query.at("access_token"), "TOKEN-ACTIVE");
}

TEST_F(PZRequestConnectionTest, TheInstallPublishAndSettingsFetchReachTheServerOnceEach) {
  // Routes the requests made by the settings and utility code through real connections, so they
  // reach the test server.
  PZGraphRequestStarter::setShared(PZGraphRequestStarter::requestConnectionStarter());
  // Gives a fixed attribution ID, which has to turn up in the published form below.
  PZUtility::setAttributionIDProvider([] { return std::optional<std::string>("attr-1"); });
  std::vector<GraphCall> calls;
  std::mutex mutex;
  // Keeps the calls of both routes in one list, so their order relative to each other can be
  // checked.
  const auto keep = [&](const GraphCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  };
  server.handleGraph("/42", [&](const GraphCall& call) {
    keep(call);
    // The reply declares that attribution is supported; the publish below reads these settings
    // before it posts.
    return Reply(200, R"({"name":"Tuner","supports_attribution":true})", "application/json");
  });
  server.handleGraph("/42/activities", [&](const GraphCall& call) {
    keep(call);
    return Reply(200, R"({"status":"ok"})", "application/json");
  });
  struct Published {
    bool called = false;
    plat::Value result;
    std::optional<plat::Error> error;
  };
  // The callback writes into the caller's variable, which must live until it has run.
  const auto publish = [](Published& outcome) {
    PZSettings::publishInstall("42", [&outcome](const PZGraphValue& result, const std::optional<plat::Error>& error) {
      outcome = {true, result.toValue(), error};
    });
  };
  Published first, replayed;
  publish(first);
  ASSERT_TRUE(runMainLoopUntil([&] { return first.called; }));
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.result, plat::Value(plat::Value::Dictionary{{"status", plat::Value("ok")}}));
  // The second publish gets the stored result of the first, which the call count at the end
  // confirms.
  publish(replayed);
  ASSERT_TRUE(runMainLoopUntil([&] { return replayed.called; }));
  EXPECT_EQ(replayed.result, first.result);
  bool fetched = false;
  PZUtility::fetchAppSettings("42", [&fetched](const auto& settings, const auto& error) {
    // Needs settings and no error; a failed fetch leaves the flag false and lets the wait run out.
    fetched = settings && !error;
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return fetched; }));

  std::lock_guard lock(mutex);
  // Two publishes and one fetch come to two calls: the settings GET of the first publish and its
  // POST. The second publish and the explicit fetch are answered from what is already known.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].query.at("fields"),
            "name,supports_attribution,supports_implicit_sdk_logging,gdpv4_nux_enabled,gdpv4_nux_content");
  EXPECT_EQ(calls[0].query.count("access_token"), 0u) << "the settings fetch skips the client token";
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].form.at("event"), "MOBILE_APP_INSTALL");
  EXPECT_EQ(calls[1].form.at("attribution"), "attr-1");
  // Unlike the settings fetch, the publish does use the client token.
  EXPECT_EQ(calls[1].form.at("access_token"), "123|CT");
}

}  // namespace
