/*
 * Exercises calls between apps by x-callback-url, from the text of the URLs up to whole exchanges.
 * The first tests call XCUExtensions directly for escaping, parsing, numbers and ids. The others
 * run a client and a manager against a scripted URL opener: performAction opens a URL that carries
 * callback URLs, and opening one of those leads through handleOpenURL to the pending request and
 * its blocks. Incoming actions go the other way, to a handler or the delegate, whose answer is
 * opened on the caller's URL. The opener and the main bundle are shared by the process, so they
 * are set before each manager test and cleared after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Error.h"
#include "foundation/PropertyList.h"
#include "foundation/URLOpener.h"
#include "services/iac/XCUClient.h"
#include "services/iac/XCUExtensions.h"
#include "services/iac/XCUManager.h"
#include "services/iac/XCURequest.h"
#include "testsupport/TempDir.h"

using plat::Value;

namespace {

// A text as a parameter value is written into a URL.
std::string escaped(const std::string& text) {
  // The base already ends in "&", so no separator is added. For "a b" the result is "?&v=a%20b&",
  // ten characters; dropping the first four and the last one leaves "a%20b". This leans on the
  // function under test, whose escaping is checked against literal texts in the next test.
  const std::string appended = XCUExtensions::stringByAppendingURLParams("?&", {{"v", text}});
  return appended.substr(4, appended.size() - 5);  // "?&v=" … "&"
}

TEST(XCUExtensionsTest, AppendingParametersKeepsTheirOrderAndEscapesStrings) {
  // A URL without "?" gets one, and a URL that has one but ends in neither "?" nor "&" gets an
  // "&". With parameters to add, a URL ending in "?" gets an "&" as well, hence "?&k=v&". Each
  // parameter then ends in its own "&", so more can be appended later. Strings are escaped byte by
  // byte in UTF-8; letters, digits and "~-._" stay as they are.
  const struct {
    std::string url;
    XCUParameters params;
    std::string expected;
  } cases[] = {
      {"a://b/c?", {{"k", "v"}}, "a://b/c?&k=v&"},
      {"a://b", {}, "a://b?"},
      {"a://b?x=1&", {{"k", "v"}}, "a://b?x=1&k=v&"},
      {"a://b?x=1", {}, "a://b?x=1&"},
      {"a://b", {{"s", "a&b=c"}, {"n", 2}}, "a://b?s=a%26b%3Dc&n=2&"},
      {"a://b", {{"z", 1}, {"a", 2}, {"m", 3}}, "a://b?z=1&a=2&m=3&"},  // not sorted
      {"a://b", {{"k", "!*'();:@&=+$,/?%#[] ~-._\xC3\xA9"}},
       "a://b?k=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20~-._%C3%A9&"},
  };
  for (const auto& c : cases) EXPECT_EQ(XCUExtensions::stringByAppendingURLParams(c.url, c.params), c.expected);
}

TEST(XCUExtensionsTest, ParsingTakesPiecesOfExactlyTwoPartsWhoseValuesDecode) {
  // The query is cut at "&" and each piece at "=". "flag" has one part and "a=b=c" three, so both
  // are dropped, while "e=" counts as two with an empty value. A value is also dropped when its
  // escape is not hexadecimal (%zz), is cut short (%4), or does not give valid UTF-8 (%C3 alone).
  const struct {
    std::string query;
    XCUParameters expected;
  } cases[] = {
      {"&k=v%20w&flag&a=b=c&", {{"k", "v w"}}},
      {"b=1&a=2&b=3", {{"b", "3"}, {"a", "2"}}},  // a later key replaces, in place
      {"k%20=v", {{"k%20", "v"}}},                // keys stay as they are
      {"=v&e=", {{"", "v"}, {"e", ""}}},
      {"bad=%zz&cut=%4&notutf8=%C3&ok=%C3%A9", {{"ok", "\xC3\xA9"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(XCUExtensions::parseURLParams(c.query), c.expected) << c.query;
}

TEST(XCUExtensionsTest, IntegerValueReadsTheLeadingNumber) {
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // digit. Text without a leading number gives 0. A number too large for 64 bits stops at the
  // nearest limit instead of wrapping, and the lowest value itself is still read exactly.
  const struct {
    std::string text;
    int64_t value;
  } cases[] = {
      {"2", 2},
      {"  -7x", -7},
      {"+5", 5},
      {"", 0},
      {"abc", 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(XCUExtensions::integerValue(c.text), c.value) << c.text;
}

TEST(XCUExtensionsTest, RequestIdsAreNewUpperCaseUUIDs) {
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  // Pending requests are stored under their id, so two requests with the same id could not be told
  // apart when an answer comes back.
  const XCURequest a, b;
  EXPECT_TRUE(std::regex_match(a.requestID(), uuid)) << a.requestID();
  EXPECT_TRUE(std::regex_match(XCUExtensions::stringWithUUID(), uuid));
  EXPECT_NE(a.requestID(), b.requestID());
}

// A manager of our own with callback scheme "cb" in a bundle whose display
// name is "Demo"; the URL opener is scripted: the schemes in `installed`
// can be opened, every URL opened is kept, and "cb" URLs come back to the
// manager as the desktop would hand them over.
class XCUManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useBundle(bundle_, Value::Dictionary{{"CFBundleDisplayName", "Demo"}, {"CFBundleIdentifier", "com.example.demo"}});
    manager_->setCallbackURLScheme("cb");
    client_->setManager(manager_);
    plat::URLOpener::shared().setBackend({[this](const std::string& url) {
                                            // Each question is kept, also when the answer is no,
                                            // so a test can tell which URL was used to ask.
                                            asked_.push_back(url);
                                            return installed_.count(url.substr(0, url.find(':'))) > 0;
                                          },
                                          [this](const std::string& url) {
                                            opened_.push_back(url);
                                            // The manager handles the callback inside the openURL
                                            // call itself. By the time openURL returns, the
                                            // request's block has run and the session list is up
                                            // to date.
                                            if (url.starts_with("cb:")) handled_.push_back(manager_->handleOpenURL(url));
                                            return true;
                                          }});
  }
  void TearDown() override {
    // The scripted functions capture this fixture and must not outlive it.
    plat::URLOpener::shared().setBackend({});
    plat::Bundle::setMainBundlePath({});
  }

  // Writes the bundle's property lists and then makes it the main bundle. ASSERT_TRUE returns from
  // this helper only, so after a failed write the old bundle path stays and the calling test goes
  // on. A null infoStrings means a bundle without localized names.
  static void useBundle(const testsupport::TempDir& dir, const Value& info, const Value& infoStrings = {}) {
    ASSERT_TRUE(plat::writePropertyList(dir / "Info.plist", info));
    if (!infoStrings.isNull()) {
      std::filesystem::create_directories(dir / "en.lproj");
      ASSERT_TRUE(plat::writePropertyList(dir / "en.lproj/InfoPlist.strings", infoStrings));
    }
    plat::Bundle::setMainBundlePath(dir.path());
  }

  // The request id of the one pending request.
  std::string pendingID() const {
    // An ASSERT cannot be used in a function that returns a value, so the next line guards against
    // reading the first entry of an empty map.
    EXPECT_EQ(manager_->sessions().size(), 1u);
    return manager_->sessions().empty() ? std::string() : manager_->sessions().begin()->first;
  }
  // The parameters of the last URL opened.
  XCUParameters lastOpenedParameters() const {
    if (opened_.empty()) return {};
    const std::string& url = opened_.back();
    return XCUExtensions::parseURLParams(url.substr(std::min(url.find('?'), url.size() - 1) + 1));
  }

  testsupport::TempDir bundle_;
  // Tests may put another manager here. The scripted opener reads this member at each call and
  // follows, but the client has to be told through setManager.
  std::shared_ptr<XCUManager> manager_ = std::make_shared<XCUManager>();
  std::shared_ptr<XCUClient> client_ = XCUClient::clientWithURLScheme("notes");
  std::set<std::string> installed_{"notes"};
  std::vector<std::string> asked_, opened_;
  std::vector<bool> handled_;
};

TEST_F(XCUManagerTest, SendsTheExampleURL) {
  client_->performAction("add", {{"text", "a b"}}, [](const std::optional<XCUParameters>&) {});
  // Whether the target is installed is asked with a short URL of its scheme, not with the full
  // request.
  EXPECT_EQ(asked_, std::vector<std::string>{"notes://Test"});
  ASSERT_EQ(opened_.size(), 1u);
  const std::string id = pendingID();
  // The callback is a whole URL inside a parameter, so its own separators are escaped: "%26"
  // divides the inner parameters and a plain "&" the outer ones. The request id travels in it,
  // which is how the answer finds its request.
  const std::string stem = "cb%3A%2F%2Fx-callback-url%2FXCURequestResponse%3F%26XCURequestID%3D" + id;
  const std::string prefix = "notes://x-callback-url/add?&text=a%20b&x-source=Demo&";
  // Response type 0 stands for success and 2 for cancel. Having only a success block, the request
  // carries both of these URLs and no x-error.
  const std::string success = "x-success=" + stem + "%26XCUResponseType%3D0%26&";
  const std::string cancel = "x-cancel=" + stem + "%26XCUResponseType%3D2%26&";
  // The order of the two callbacks is left open; the rest must match to the letter.
  EXPECT_TRUE(opened_[0] == prefix + success + cancel || opened_[0] == prefix + cancel + success) << opened_[0];
}

TEST_F(XCUManagerTest, SendsTheCallbacksItsBlocksWantAndKeepsEveryRequest) {
  const XCURequest::SuccessBlock success = [](const std::optional<XCUParameters>&) {};
  const XCURequest::ErrorBlock failure = [](const plat::Error&) {};
  // A success block asks for two callbacks, because it also hears about a cancel, and an error
  // block asks for x-error. Without a callback scheme no answer could return, so no callbacks are
  // sent even with both blocks, yet the request is still kept.
  const struct {
    bool withSuccess, withError;
    std::string callbackScheme;
    std::set<std::string> callbacks;
  } cases[] = {
      {false, false, "cb", {}},
      {true, false, "cb", {"x-success", "x-cancel"}},
      {false, true, "cb", {"x-error"}},
      {true, true, "cb", {"x-success", "x-cancel", "x-error"}},
      {true, true, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.withSuccess) + std::to_string(c.withError) + c.callbackScheme);
    // A fresh manager for each case, as unanswered requests stay in sessions() and would add up to
    // more than one.
    manager_ = std::make_shared<XCUManager>();
    manager_->setCallbackURLScheme(c.callbackScheme);
    client_->setManager(manager_);
    client_->performAction("go", {}, c.withSuccess ? success : nullptr, c.withError ? failure : nullptr);
    std::set<std::string> callbacks;
    for (const auto& [key, value] : lastOpenedParameters())
      if (key != "x-source") callbacks.insert(key);
    EXPECT_EQ(callbacks, c.callbacks);
    EXPECT_EQ(lastOpenedParameters().stringValue("x-source"), "Demo");
    EXPECT_EQ(manager_->sessions().size(), 1u);
  }
}

// The other program, scripted: it answers the request it was sent by opening
// one of the callback URLs it was given, with parameters of its own.
TEST_F(XCUManagerTest, AnswersComeBackToTheRequestsBlocks) {
  // The counters are needed beside the values: a cancel calls the success block with no response,
  // which would otherwise look the same as no call at all.
  struct Heard {
    int successes = 0, errors = 0;
    std::optional<XCUParameters> response;
    std::optional<plat::Error> error;
  };
  // Parameters starting with "x-" are taken out before the block sees the answer, so "x-extra" is
  // gone. An error answer is rebuilt from its code, message and domain; when they are missing, the
  // code is 0, the domain is the client's own and no description is stored.
  const struct {
    const char* name;
    const char* callback;
    XCUParameters answer;
    int successes, errors;
    std::optional<XCUParameters> response;
    std::optional<plat::Error> error;
  } cases[] = {
      {"success", "x-success", {{"result", "ok"}, {"x-extra", "1"}}, 1, 0, XCUParameters{{"result", "ok"}}, {}},
      {"cancel", "x-cancel", {}, 1, 0, std::nullopt, {}},
      {"error",
       "x-error",
       {{"error-Code", "42"}, {"errorMessage", "Nope"}, {"errorDomain", "org.example"}},
       0,
       1,
       {},
       plat::Error("org.example", 42, Value::Dictionary{{plat::kErrorDescriptionKey, "Nope"}})},
      {"bare error", "x-error", {}, 0, 1, {}, plat::Error(XCUClientErrorDomainName, 0, Value::Dictionary{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    // Cleared for each case, so the single true expected below belongs to this answer alone.
    opened_.clear();
    handled_.clear();
    client_->performAction(
        "add", {{"text", "hi"}},
        [&](const std::optional<XCUParameters>& response) {
          ++heard.successes;
          heard.response = response;
        },
        [&](const plat::Error& error) {
          ++heard.errors;
          heard.error = error;
        });
    // Has to be read before the answer is opened, because that adds another URL to opened_.
    // Parsing has already undone the escaping, so the value is a URL ready to be opened.
    const std::string callback = lastOpenedParameters().stringValue(c.callback);
    ASSERT_FALSE(callback.empty());
    plat::URLOpener::shared().openURL(XCUExtensions::stringByAppendingURLParams(callback, c.answer));
    EXPECT_EQ(handled_, std::vector<bool>{true});
    EXPECT_EQ(heard.successes, c.successes);
    EXPECT_EQ(heard.errors, c.errors);
    EXPECT_EQ(heard.response, c.response);
    EXPECT_EQ(heard.error, c.error);
    // Holds for the bare error too, which has a text to show although no description came with it.
    if (heard.error) {
      EXPECT_FALSE(heard.error->localizedDescription().empty());
    }
    // Answering removes the request, and this is why the same callback is refused when it comes a
    // second time.
    EXPECT_TRUE(manager_->sessions().empty());
    // A request is answered once.
    EXPECT_FALSE(manager_->handleOpenURL(callback));
  }
}

TEST_F(XCUManagerTest, ATargetThatIsNotInstalledGetsNothing) {
  installed_.clear();
  std::vector<plat::Error> errors;
  client_->performAction("add", {}, nullptr, [&](const plat::Error& error) { errors.push_back(error); });
  // The error block is called before performAction returns, so there is nothing to wait for.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], plat::Error(XCUManagerErrorDomainName, 1,
                                   Value::Dictionary{{plat::kErrorDescriptionKey,
                                                      "App with scheme 'notes' is not installed in this device"}}));
  // With no error block the refusal passes silently; the success block must not be called in its
  // place.
  client_->performAction("add", {}, [&](const std::optional<XCUParameters>&) { FAIL(); });
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(manager_->sessions().empty());
}

TEST_F(XCUManagerTest, AnActionNobodyTakesIsAnsweredOnXErrorWithCodeTwo) {
  const std::string xError = "src://x-callback-url/r?k=1";
  // Handled here means answered: nobody performs "frob", but the caller gets an error on its
  // x-error URL, and the result is true.
  EXPECT_TRUE(manager_->handleOpenURL("cb://x-callback-url/frob?x-error=" + escaped(xError)));
  ASSERT_EQ(opened_.size(), 1u);
  // The caller's URL has a query of its own, "?k=1", so the error parameters are joined to it with
  // "&" instead of a second "?".
  EXPECT_EQ(opened_[0], xError + "&error-Code=2&errorMessage=" +
                            escaped("'frob' is not an x-callback-url action supported by Demo") +
                            "&errorDomain=" + escaped(XCUManagerErrorDomainName) + "&");
  // Without an x-error URL there is nowhere to report to. The action counts as not handled, and
  // the x-success URL is left alone.
  EXPECT_FALSE(manager_->handleOpenURL("cb://x-callback-url/frob?x-success=" + escaped(xError)));
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(XCUManagerTest, AHandlerGetsTheActionsOwnParametersAndAnswersOnTheCallerURLs) {
  // Each callback is escaped as a whole; otherwise the "?a=1" of the cancel URL would be mixed up
  // with the parameters of the action.
  const std::string incoming = "cb://x-callback-url/add?text=hi&x-source=Src&x-success=" +
                               escaped("src://x-callback-url/done") + "&x-cancel=" + escaped("src://x-callback-url/c?a=1") +
                               "&x-error=" + escaped("src://x-callback-url/e") + "&XCURequestID=ABC";
  // The flag given to the success block chooses the URL. With false the results are appended to
  // x-success; with true x-cancel is opened just as it came, without the results and without a
  // trailing "&".
  const struct {
    const char* name;
    std::function<void(XCUSuccessBlock&, XCUFailureBlock&)> answer;
    std::vector<std::string> opened;
  } cases[] = {
      {"success", [](XCUSuccessBlock& ok, XCUFailureBlock&) { ok({{"id", 7}, {"t", "a b"}}, false); },
       {"src://x-callback-url/done?id=7&t=a%20b&"}},
      {"cancelled", [](XCUSuccessBlock& ok, XCUFailureBlock&) { ok({{"id", 7}}, true); },
       {"src://x-callback-url/c?a=1"}},
      {"failure",
       [](XCUSuccessBlock&, XCUFailureBlock& fail) {
         fail(plat::Error("org.example", 5, Value::Dictionary{{plat::kErrorDescriptionKey, "Full"}}));
       },
       {"src://x-callback-url/e?error-Code=5&errorMessage=Full&errorDomain=org.example&"}},
      {"later", [](XCUSuccessBlock&, XCUFailureBlock&) {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    std::vector<XCUParameters> given;
    // Registering "add" again replaces the handler of the previous pass. That matters here,
    // because the handler holds references to variables that live for one pass only.
    manager_->handleAction("add", [&](const XCUParameters& params, XCUSuccessBlock ok, XCUFailureBlock fail) {
      given.push_back(params);
      c.answer(ok, fail);
    });
    // True in the "later" case as well: taking the action is enough, and the handler may leave its
    // answer open.
    EXPECT_TRUE(manager_->handleOpenURL(incoming));
    // The callback URLs and the request id are taken out before the handler is called, but
    // x-source stays, so a handler can see who is asking.
    EXPECT_EQ(given, (std::vector<XCUParameters>{{{"text", "hi"}, {"x-source", "Src"}}}));
    EXPECT_EQ(opened_, c.opened);
  }
  // Without the caller's URLs the answers go nowhere.
  opened_.clear();
  manager_->handleAction("add", [](const XCUParameters&, XCUSuccessBlock ok, XCUFailureBlock fail) {
    ok({}, false);
    ok({}, true);
    fail(plat::Error("d", 1));
  });
  EXPECT_TRUE(manager_->handleOpenURL("cb://x-callback-url/add?text=hi"));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(XCUManagerTest, TheDelegateTakesWhatNoHandlerDoes) {
  struct Delegate : XCUDelegate {
    std::vector<std::string> performed;
    // Says yes to "add" too, so the test can show that a registered handler goes before the
    // delegate.
    bool supportsXCUAction(const std::string& action) override { return action == "ping" || action == "add"; }
    void performXCUAction(const std::string& action, const XCUParameters& params, XCUSuccessBlock ok,
                          XCUFailureBlock) override {
      performed.push_back(action + ":" + params.stringValue("n"));
      ok({{"pong", 1}}, false);
    }
  };
  auto delegate = std::make_shared<Delegate>();
  manager_->setDelegate(delegate);
  int handled = 0;
  manager_->handleAction("add", [&](const XCUParameters&, XCUSuccessBlock, XCUFailureBlock) { ++handled; });
  EXPECT_TRUE(manager_->handleOpenURL("cb://x-callback-url/ping?n=1&x-success=" + escaped("src://x-callback-url/p")));
  EXPECT_TRUE(manager_->handleOpenURL("cb://x-callback-url/add?n=2"));
  // Neither a handler nor supportsXCUAction accepts "other", and without an x-error URL the result
  // is false.
  EXPECT_FALSE(manager_->handleOpenURL("cb://x-callback-url/other?n=3"));
  EXPECT_EQ(delegate->performed, std::vector<std::string>{"ping:1"});
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(opened_, std::vector<std::string>{"src://x-callback-url/p?pong=1&"});
  delegate.reset();  // not owned: a manager whose delegate went takes only its handlers
  EXPECT_FALSE(manager_->handleOpenURL("cb://x-callback-url/ping?n=1"));
}

TEST_F(XCUManagerTest, URLsThatAreNotOurAnswersOrActionsAreNotHandled) {
  // A request that has to stay pending through all the refused URLs below; the block fails the
  // test if one of them is taken as its answer.
  client_->performAction("add", {}, [](const std::optional<XCUParameters>&) { FAIL(); });
  const std::string id = pendingID();
  // With a handler for "add" in place, the near misses below are refused for their form and not
  // because nobody takes the action.
  manager_->handleAction("add", [](const XCUParameters&, XCUSuccessBlock, XCUFailureBlock) {});
  const std::string response = "cb://x-callback-url/XCURequestResponse?XCURequestID=" + id + "&XCUResponseType=";
  const std::string notOurs[] = {
      "CB://x-callback-url/add",  // schemes and hosts compare exactly
      "cb://X-Callback-URL/add",
      "other://x-callback-url/add",
      "cb:x-callback-url/add",
      "cb://x-callback-url/add now",  // not a URL
      "cb://x-callback-url",          // the empty action, which nobody takes
      "cb://x-callback-url/XCURequestResponse?XCURequestID=NOPE&XCUResponseType=0",
      "cb://x-callback-url/XCURequestResponse?XCUResponseType=0",
  };
  for (const std::string& url : notOurs) EXPECT_FALSE(manager_->handleOpenURL(url)) << url;
  EXPECT_EQ(manager_->sessions().size(), 1u);
  // User, port and fragment play no part in the comparison; only the scheme, the bare host and the
  // path count.
  EXPECT_TRUE(manager_->handleOpenURL("cb://user@x-callback-url:9/add#frag"));
  EXPECT_TRUE(manager_->handleOpenURL("cb://x-callback-url/%61dd"));  // the path is unescaped

  // An unknown response type drops the request unanswered.
  EXPECT_FALSE(manager_->handleOpenURL(response + "7"));
  EXPECT_TRUE(manager_->sessions().empty());

  // A manager without a callback scheme takes nothing.
  manager_->setCallbackURLScheme("");
  EXPECT_FALSE(manager_->handleOpenURL("cb://x-callback-url/add"));
  // An empty callback scheme must not match a URL whose scheme is empty.
  EXPECT_FALSE(manager_->handleOpenURL("://x-callback-url/add"));
}

TEST_F(XCUManagerTest, TheAppNameIsTheDisplayNameLocalizedFirst) {
  // A localized display name wins over the one in Info.plist. A bundle without a display name
  // falls back to CFBundleName or, having only that, to its identifier. This name is what requests
  // send as x-source.
  const struct {
    Value info, infoStrings;
    std::string name;
  } cases[] = {
      {Value::Dictionary{{"CFBundleDisplayName", "Demo"}}, {}, "Demo"},
      {Value::Dictionary{{"CFBundleDisplayName", "Demo"}},
       Value::Dictionary{{"CFBundleDisplayName", "D\xC3\xA9mo"}},
       "D\xC3\xA9mo"},
      {Value::Dictionary{{"CFBundleName", "Plain"}}, {}, "Plain"},
      {Value::Dictionary{{"CFBundleIdentifier", "com.example.bare"}}, {}, "com.example.bare"},
  };
  for (const auto& c : cases) {
    const testsupport::TempDir dir;
    // The directory lasts for one pass, so the name has to be read before the pass ends.
    useBundle(dir, c.info, c.infoStrings);
    EXPECT_EQ(XCUManager::localizedAppName(), c.name);
  }
  // Keys starting with "XCU" or "x-" belong to the protocol and are removed, with x-source as the
  // exception. The comparison minds case, so "xcu" and "X-up" count as the action's own parameters
  // and stay.
  EXPECT_EQ(XCUManager::removeProtocolParamsFromDictionary(
                {{"XCUa", "1"}, {"x-source", "s"}, {"text", "t"}, {"x-y", "2"}, {"X-up", "3"}, {"xcu", "4"}}),
            (XCUParameters{{"x-source", "s"}, {"text", "t"}, {"X-up", "3"}, {"xcu", "4"}}));
}

}  // namespace
