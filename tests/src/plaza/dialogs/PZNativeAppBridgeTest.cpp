// The app bridge against the stand-in native Plaza app: dispatch URLs,
// plain and sealed replies, failures and cancellation.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>

#include "../support/PlazaFixture.h"
#include "PlazaNativeApp.h"
#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZCrypto.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "plaza/dialogs/PZNativeAppBridge.h"

namespace {

using Params = std::map<std::string, std::string>;

// Runs `body` in a child process whose kernel random source fails: a
// seccomp filter answers getrandom with EIO. Answers what body returned (0
// for all well), or -1 when the child did not end by itself in time (its
// alarm ends one that hangs).
int inChildWithoutRandomSource(const std::function<int()>& body) {
  // A seccomp filter cannot be taken off again, so it goes into a forked child. The child works on
  // a copy of the test's memory: what body changes there is not seen by the parent, and the exit
  // status is the way back.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    // Loads the system call number and compares it with getrandom. On a match the jump of 0 falls
    // through to the EIO answer; otherwise the jump of 1 skips it and the call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The kernel lets an unprivileged process install a filter only after it has given up gaining
    // privileges, so the order matters. Status 100 keeps a failed set-up apart from the answers of
    // body.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(100);
    }
    int answer = 99;  // an exception: nothing of the rest may run in the child
    // An exception must not unwind into the copied test runner, so it is swallowed and leaves 99.
    // _exit then ends the child without running exit handlers or flushing the parent's copied
    // buffers.
    try {
      answer = body();
    } catch (...) {
    }
    ::_exit(answer);
  }
  if (child < 0) return -1;
  int status = 0;
  pid_t waited = 0;
  // A signal may interrupt the wait, which says nothing about the child, so the wait is repeated.
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, such as its own alarm, has no exit status and is reported as -1.
  return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a fresh bridge for app 123 and a list of the calls handed to the completion
// handler. Tests either dispatch through the main queue and run the loop, or use
// performDialogAppCall, whose effects they check at once.
class PZNativeAppBridgeTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    // The bridge cannot be made without an app id, so the information must be written and the old
    // settings dropped before it is constructed. The id 123 is also why reply URLs begin with
    // "pz123".
    writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.zelvo.test","PlazaAppID":"123","PlazaDisplayName":"Zelvo"})"));
    PZSettings::resetForTesting();
    bridge = std::make_shared<PZNativeAppBridge>();
  }

  // A like call and its handler's record of what came back.
  PZAppCallRecord::Ptr likeCall(std::optional<plat::Value::Dictionary> clientState = std::nullopt) {
    PZLikeDialogParams params;
    params.setObjectID("https://z.invalid/song");
    auto call = PZAppCallRecord::create(false);
    auto data = std::make_shared<PZDialogsDataRecord>(params.methodName(), params.dictionaryMethodArgs());
    // Without a client state the data holds nullopt; only the tests that look at it pass one.
    data->setClientState(std::move(clientState));
    call->setDialogData(data);
    return call;
  }
  // Keeps the same record that was dispatched, so a test can compare pointers and read the error
  // and results from it.
  PZNativeAppBridge::CompletionHandler record() {
    return [this](const PZAppCallRecord::Ptr& call) { completed.push_back(call); };
  }
  // Runs the main loop until the condition holds (the bound only guards a
  // failing test).
  void runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) plat::RunLoop::main().runOnce(0.001);
    // A fatal failure inside a helper leaves the helper and not the test that called it.
    ASSERT_TRUE(done());
  }
  void runPending() {
    for (int i = 0; i < 5; ++i) plat::RunLoop::main().runOnce(0);
  }
  // Names a version outright, so dispatch tests do not depend on the probing.
  std::shared_ptr<PZAppBridgeScheme> like() { return std::make_shared<PZAppBridgeScheme>("20140410"); }

  std::shared_ptr<PZNativeAppBridge> bridge;
  // In order of completion.
  std::vector<PZAppCallRecord::Ptr> completed;
};

TEST_F(PZNativeAppBridgeTest, WithoutAnAppIDTheBridgeCannotBeMade) {
  // SetUp has already loaded an app id, so the information is emptied and the settings are read
  // anew.
  writeInfo(plat::Value::Dictionary{});
  PZSettings::resetForTesting();
  try {
    PZNativeAppBridge unmade;
    // Reached only when the constructor did not throw.
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), "invalid.plaza.sdk:InvalidOperationException");
    EXPECT_NE(e.reason().find("PZAppBridge: AppID not found"), std::string::npos);
  }
}

TEST_F(PZNativeAppBridgeTest, ProbesWalkDownToTheMinimumVersion) {
  {
    // This app knows just the older version. The block ends it before the courier app takes its
    // place.
    testsupport::PlazaNativeApp app({"pzapi20140116"}, bridge);
    EXPECT_EQ(PZAppBridgeScheme::bridgeSchemeForPZAppForLike(), nullptr);
    // One probe and no more: for likes 20140410 is both the newest version tried and the oldest
    // accepted.
    EXPECT_EQ(app.canOpenAsked(), std::vector<std::string>{"pzapi20140410://dialog/like?version=20140410"});
    // Photo sharing accepts older apps, so the same installation that was refused for likes is
    // found here.
    auto photos = PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogPhotos();
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->version(), "20140116");
  }
  testsupport::PlazaNativeApp courier({"pz-courier-api20140430"}, bridge);
  auto scheme = PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogPhotos();
  ASSERT_NE(scheme, nullptr);
  // The version stands twice, in the scheme and again in the query.
  EXPECT_EQ(scheme->urlForMethod("share", {}), "pz-courier-api20140430://dialog/share?version=20140430");
}

TEST_F(PZNativeAppBridgeTest, ADispatchCompletesWithThePlainReply) {
  // The app answers to the bare scheme as well as the versioned one. The dispatch then uses the
  // bare "pzapi" and leaves the version to the query; with the versioned scheme alone, as in the
  // next test, the URL begins with "pzapi20140410".
  testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
  testsupport::PlazaNativeApp::Reply reply;
  reply.methodResults = plat::parseJson(R"({"didComplete":true,"completionGesture":"like"})").dictionaryValue();
  // Queued before the dispatch, so that the answer is ready when the URL is opened.
  app.queueReply(reply);
  auto call = likeCall(plat::parseJson(R"({"mine":[1,2]})").dictionaryValue());
  bridge->dispatchDialogAppCall(call, like(), nullptr, record());
  EXPECT_TRUE(app.dispatches().empty()) << "the dispatch waits for the main queue";
  runUntil([&] { return !completed.empty(); });

  const std::string& url = app.dispatches().at(0);
  EXPECT_EQ(url.rfind("pzapi://dialog/like?", 0), 0u) << url;
  Params params = testsupport::PlazaNativeApp::parametersOf(url);
  EXPECT_EQ(params["version"], "20140410");
  EXPECT_EQ(params["app_id"], "123");
  // The key sent is the one kept in the user defaults, which is needed again to open a sealed
  // reply.
  EXPECT_EQ(params["cipher_key"], plat::UserDefaults::standardUserDefaults().stringForKey("cipher_key"));
  // Compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(plat::parseJson(params["method_args"]), plat::parseJson(R"({"object_id":"https://z.invalid/song"})"));
  // The client state travels as a string that itself holds JSON, so it is encoded twice and
  // compared here as text.
  EXPECT_EQ(plat::parseJson(params["bridge_args"]), plat::Value(plat::Value::Dictionary{
      {"action_id", call->ID()}, {"sdk_version", "3.14.1"}, {"app_name", "Zelvo"}, {"client_state", R"({"mine":[1,2]})"}}));

  ASSERT_EQ(completed.size(), 1u);
  // The reply was matched to the waiting call by its action id, and the very same record comes
  // back with the results filled in.
  EXPECT_EQ(completed[0], call);
  EXPECT_FALSE(call->error());
  EXPECT_EQ(call->dialogData()->results(), plat::Value(reply.methodResults));
  EXPECT_EQ(bridge->pendingCallCount(), 0u);
  EXPECT_EQ(app.handled(), std::vector<bool>{true});
}

TEST_F(PZNativeAppBridgeTest, ASealedReplyCompletesItsCall) {
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  testsupport::PlazaNativeApp::Reply reply;
  reply.methodResults = plat::parseJson(R"({"didComplete":true})").dictionaryValue();
  // Makes the app encrypt its answer with the key it got in the dispatch.
  reply.sealed = true;
  app.queueReply(reply);
  auto call = likeCall();
  bridge->dispatchDialogAppCall(call, like(), nullptr, record());
  runUntil([&] { return !completed.empty(); });
  EXPECT_EQ(app.dispatches().at(0).rfind("pzapi20140410://dialog/like?", 0), 0u);
  const Params sent = testsupport::PlazaNativeApp::parametersOf(app.repliesSent().at(0));
  EXPECT_TRUE(sent.count("cipher"));
  EXPECT_FALSE(sent.count("bridge_args")) << "everything but the version travels sealed";
  EXPECT_FALSE(call->error());
  EXPECT_EQ(call->dialogData()->results(), plat::Value(reply.methodResults));

  // The same reply sealed for another version (the signed data differs)
  // or with another installation's key is no reply.
  std::vector<std::shared_ptr<PZAppCall>> fallbacks;
  auto fallback = [&](const std::shared_ptr<PZAppCall>& c) { fallbacks.push_back(c); };
  std::string other = app.repliesSent().at(0);
  // Both texts are 16 characters long, so the version in the clear is swapped and the sealed part
  // stays untouched. rfind takes the last occurrence.
  other.replace(other.rfind("version=20140410"), 16, "version=20140116");
  // Tried while the right key is still stored, so the changed version alone makes it fail.
  EXPECT_TRUE(bridge->handleOpenURL(other, "invalid.plaza.app", nullptr, fallback));
  // Replaces the stored key. The untouched reply, which was opened above, can no longer be read.
  PZNativeAppBridge::symmetricKeyAndForceRefresh(true);
  EXPECT_TRUE(bridge->handleOpenURL(app.repliesSent().at(0), "invalid.plaza.app", nullptr, fallback));
  ASSERT_EQ(fallbacks.size(), 2u);
  // Both URLs were claimed by the bridge, yet neither completes a call: each goes to the fallback
  // with code 13.
  for (const auto& f : fallbacks) EXPECT_EQ(f->error()->code(), 13);
}

TEST_F(PZNativeAppBridgeTest, DispatchesThatCannotGoOut) {
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  // Nothing at all without a call, dialog data or a scheme.
  auto bare = PZAppCallRecord::create(false);
  bridge->performDialogAppCall(nullptr, like(), nullptr, record());
  bridge->performDialogAppCall(bare, like(), nullptr, record());
  bridge->performDialogAppCall(likeCall(), nullptr, nullptr, record());
  // The completion handler is not called either, so a caller gets no error in these three cases.
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(app.dispatches().empty());

  // A client state JSON cannot carry (message A), a refused open (B).
  auto unencodable = likeCall(plat::Value::Dictionary{{"blob", plat::Value(plat::Value::Data{1})}});
  bridge->performDialogAppCall(unencodable, like(), nullptr, record());
  // Set after the first call, so that call fails over its client state and not over the refused
  // open.
  app.setRefusesOpen(true);
  bridge->performDialogAppCall(likeCall(), like(), nullptr, record());
  ASSERT_EQ(completed.size(), 2u);
  // The code is the same for both causes; the message tells them apart.
  for (const auto& c : completed) EXPECT_EQ(c->error()->code(), 7);
  EXPECT_EQ(completed[0]->error()->userInfo()["message"].stringValue().rfind("Unable to present native dialog", 0), 0u);
  EXPECT_EQ(completed[1]->error()->userInfo()["message"].stringValue(),
            "Failed to open native dialog. Please ensure that the Plaza app is installed");
  // A call that never went out must not wait for a reply.
  EXPECT_EQ(bridge->pendingCallCount(), 0u);
}

// Without random bytes there is no key: none of known bytes (zeros) is
// made, stored or handed to the other app, and the call fails.
TEST_F(PZNativeAppBridgeTest, WithoutARandomSourceNoKeyIsMadeAndNoCallGoesOut) {
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  // Made in the parent while random bytes are still to be had.
  const std::string oldKey = *PZCrypto::makeMasterKey();
  // A known stored key lets the child tell a reused key from a replaced one.
  defaults.setString(oldKey, PZAppBridgeCipherKey);
  auto call = likeCall();  // made out here: a call's id takes random bytes too
  // Each check returns its own number, which arrives as the exit status and names the check that
  // failed.
  const int failed = inChildWithoutRandomSource([&] {
    if (PZCrypto::makeMasterKey()) return 1;
    if (PZNativeAppBridge::symmetricKeyAndForceRefresh(false) != oldKey) return 2;  // the stored one serves
    // A refresh needs new random bytes, so it gives no key instead of falling back on the old one.
    if (PZNativeAppBridge::symmetricKeyAndForceRefresh(true)) return 3;
    if (!defaults.stringForKey(PZAppBridgeCipherKey).empty()) return 4;  // a key to replace is not kept
    bridge->performDialogAppCall(call, like(), nullptr, record());
    if (!app.dispatches().empty()) return 5;
    // The size is tested first, so the element is there when its error is read.
    if (completed.size() != 1 || !completed[0]->error() || completed[0]->error()->code() != 7) return 6;
    return 0;
  });
  // 1 to 6 name a check in the child, 99 is an exception, 100 a filter that could not be
  // installed, and -1 a child that did not end by itself.
  EXPECT_EQ(failed, 0);

  // With the generator back, a call goes out with a new key.
  defaults.removeObjectForKey(PZAppBridgeCipherKey);
  bridge->performDialogAppCall(likeCall(), like(), nullptr, record());
  ASSERT_EQ(app.dispatches().size(), 1u);
  const std::string sent = testsupport::PlazaNativeApp::parametersOf(app.dispatches().at(0))["cipher_key"];
  EXPECT_EQ(sent, defaults.stringForKey(PZAppBridgeCipherKey));
  // The old key was removed, so sending it again would mean that it had been kept somewhere else.
  EXPECT_NE(sent, oldKey);
}

TEST_F(PZNativeAppBridgeTest, RepliesThatCannotBeProcessed) {
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  // With no answer the first call stays pending through all the bad replies below.
  app.setAnswers(false);
  bridge->performDialogAppCall(likeCall(), like(), nullptr, record());
  // Remembered for the comparison after the reply from another app.
  const std::string firstKey = testsupport::PlazaNativeApp::parametersOf(app.dispatches().at(0))["cipher_key"];

  std::vector<std::shared_ptr<PZAppCall>> fallbacks;
  auto fallback = [&](const std::shared_ptr<PZAppCall>& c) { fallbacks.push_back(c); };
  // In turn: no method in the path, no query, no bridge arguments, no version, a cipher that does
  // not open, and a sender that is not a Plaza app. The last one is in capitals and still gets
  // code 12, so scheme and host match in either case.
  struct Case { std::string url, source; int code; } cases[] = {
      {"pz123://bridge/?bridge_args=%7B%7D&version=1", "invalid.plaza.app", 13},
      {"pz123://bridge/like", "invalid.plaza.app", 13},
      {"pz123://bridge/like?version=1", "invalid.plaza.app", 13},
      {"pz123://bridge/like?bridge_args=%7B%22action_id%22%3A%22x%22%7D", "invalid.plaza.app", 13},
      {"pz123://bridge/like?cipher=AAAA&version=1", "invalid.plaza.app", 13},
      {"PZ123://BRIDGE/like?bridge_args=%7B%7D&version=1", "org.other.app", 12},
  };
  for (const auto& c : cases) {
    fallbacks.clear();
    // True means that the bridge claims the URL, even though it can do nothing with it.
    EXPECT_TRUE(bridge->handleOpenURL(c.url, c.source, nullptr, fallback)) << c.url;
    ASSERT_EQ(fallbacks.size(), 1u) << c.url;
    EXPECT_EQ(fallbacks[0]->error()->code(), c.code) << c.url;
    // The error carries the URL exactly as it came in, capitals included.
    EXPECT_EQ(fallbacks[0]->error()->userInfo()["invalid.plaza.sdk:UnprocessedURLKey"].stringValue(), c.url);
  }
  EXPECT_EQ(bridge->pendingCallCount(), 1u) << "failed replies leave pending calls alone";
  // After a reply from another app the next dispatch carries a new key.
  bridge->performDialogAppCall(likeCall(), like(), nullptr, record());
  EXPECT_NE(testsupport::PlazaNativeApp::parametersOf(app.dispatches().at(1))["cipher_key"], firstKey);

  // Another scheme without app link data is not the bridge's.
  fallbacks.clear();
  // False leaves the URL to other handlers, and the fallback is not called.
  EXPECT_FALSE(bridge->handleOpenURL("pz999://bridge/like?version=1", "invalid.plaza.app", nullptr, fallback));
  // The scheme is the app's own, but the host is "authorize" and not "bridge", so this one is not
  // a dialog reply.
  EXPECT_FALSE(bridge->handleOpenURL("pz123://authorize#access_token=x", "invalid.plaza.app", nullptr, fallback));
  EXPECT_TRUE(fallbacks.empty());
  EXPECT_TRUE(completed.empty());
}

TEST_F(PZNativeAppBridgeTest, RepliesForCallsNotPendingAndErrors) {
  // No call with the id "gone" was dispatched. The method arguments decode to {"a":1} and the
  // results to {"r":2}, and the client state is again JSON inside a string.
  const std::string reply =
      "pz123://bridge/Share?bridge_args=" +
      PZUtility::stringByURLEncodingString(
          R"({"action_id":"gone","client_state":"{\"k\":1}","error":{"error_code":0,"code":190,"error_reason":null,"error":"e"}})") +
      "&method_args=%7B%22a%22%3A1%7D&method_results=%7B%22r%22%3A2%7D&version=20140410";
  // Without a fallback the reply is still claimed, and the missing handler does no harm.
  EXPECT_TRUE(bridge->handleOpenURL(reply, "invalid.plaza.app", nullptr, nullptr));
  std::vector<std::shared_ptr<PZAppCall>> fallbacks;
  EXPECT_TRUE(bridge->handleOpenURL(reply, "invalid.plaza.app", nullptr,
                                    [&](const std::shared_ptr<PZAppCall>& c) { fallbacks.push_back(c); }));
  ASSERT_EQ(fallbacks.size(), 1u);
  auto call = std::dynamic_pointer_cast<PZAppCallRecord>(fallbacks[0]);
  // A new record has been built from the reply alone, since there was none to complete.
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->ID(), "gone");
  // The path says "Share"; the method name is put in lower case.
  EXPECT_EQ(call->dialogsData()->method(), "share");
  EXPECT_EQ(call->dialogsData()->arguments().at("a").value(), plat::Value(1));
  EXPECT_EQ(plat::Value(*call->dialogsData()->clientState()), plat::parseJson(R"({"k":1})"));
  EXPECT_EQ(call->dialogData()->results(), plat::parseJson(R"({"r":2})"));
  // An error_code of 0 counts as missing, so code gives 190. The null error_reason is dropped, and
  // what is left, {"error":"e"}, becomes the user info.
  EXPECT_EQ(*call->error(), plat::Error("invalid.plaza.sdk", 190, plat::parseJson(R"({"error":"e"})")));

  // A nonzero error_code wins over code, so 5 and not 6. Nulls give the SDK's domain and code 0,
  // the string "12" is read as a number, and an array is no error at all.
  struct Case { const char* json; std::optional<plat::Error> error; } cases[] = {
      {R"({"domain":"d","error_code":5,"code":6,"user_info":{"u":1}})", plat::Error("d", 5, plat::parseJson(R"({"u":1})"))},
      {R"({"domain":null,"error_code":null})", plat::Error("invalid.plaza.sdk", 0)},
      {R"({"code":"12"})", plat::Error("invalid.plaza.sdk", 12)},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PZNativeAppBridge::errorFromDictionary(plat::parseJson(c.json)), c.error) << c.json;
}

TEST_F(PZNativeAppBridgeTest, ActivationCancelsEveryPendingCall) {
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  // Both calls have to be still waiting when the app becomes active.
  app.setAnswers(false);
  auto first = likeCall(), second = likeCall();
  bridge->performDialogAppCall(first, like(), nullptr, record());
  bridge->performDialogAppCall(second, like(), nullptr, record());
  EXPECT_EQ(bridge->pendingCallCount(), 2u);
  // Coming back to the front with calls still open is taken to mean that the user left the dialog,
  // so they end with code 11.
  bridge->handleDidBecomeActive();
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0]->error()->code(), 11);
  EXPECT_EQ(completed[0]->error(), completed[1]->error());
  EXPECT_EQ(bridge->pendingCallCount(), 0u);
  // The pending list is empty by now, so no handler runs a second time.
  bridge->handleDidBecomeActive();
  EXPECT_EQ(completed.size(), 2u);
}

TEST_F(PZNativeAppBridgeTest, TheIconComesFromTheInformationDictionary) {
  // No icon entry and an empty file list both give a null image and no failure.
  EXPECT_TRUE(PZNativeAppBridge::appIconFromBundleInfo(plat::parseJson(R"({})")).isNull());
  EXPECT_TRUE(PZNativeAppBridge::appIconFromBundleInfo(plat::parseJson(R"({"CFBundleIconFiles":[]})")).isNull());
  // The file lies in the bundle directory, where the names from the dictionary are looked up.
  plat::Image(6, 6).writePNG(dir / "bundle/Icon.png");
  auto icon = PZNativeAppBridge::appIconFromBundleInfo(
      plat::parseJson(R"({"CFBundleIcons":{"CFBundlePrimaryIcon":{"CFBundleIconFiles":["Icon.png"]}}})"));
  EXPECT_EQ(icon.pixelWidth(), 6);
  // Icon.png exists, but CFBundleIcons is present and so decides alone. The top-level list is not
  // used as a second try.
  EXPECT_TRUE(PZNativeAppBridge::appIconFromBundleInfo(
                  plat::parseJson(R"({"CFBundleIcons":{},"CFBundleIconFiles":["Icon.png"]})")).isNull());
}

}  // namespace
