// The native dialogs against the stand-in native apps: what each attempt
// returns, which handler calls and events it makes, what reaches the app,
// and round trips completed by the app's reply.
#include <gtest/gtest.h>

#include "../support/PlazaFixture.h"
#include "PlazaNativeApp.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZDialogs.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "plaza/dialogs/PZLinkShareParams.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "plaza/dialogs/PZNativeDialogs.h"
#include "plaza/dialogs/PZOpenGraphActionParams.h"
#include "plaza/dialogs/PZPhotoParams.h"
#include "ui/UIViewController.h"

namespace {

using Params = std::map<std::string, std::string>;

// What one handler call received.
struct DialogHandlerCall {
  // Null when the handler is told of a failure for which no call was handed back.
  PZAppCallRecord::Ptr call;
  PZDialogs::Results results;
  std::optional<plat::Error> error;
};

// The part of a recorded implicit event that the tests compare.
struct Event {
  std::string name;
  plat::Value parameters;
};

// Runs PZDialogs against a fresh bridge and collects what comes back. Handlers made by record()
// append to heard and the implicit event recorder appends to events, so a test presents a dialog,
// turns the main loop with runUntil() or runPending(), then reads both lists and the app's
// dispatches. The bridge and the recorder are process-wide, so SetUp installs them and TearDown
// must take them out again.
class PZDialogsTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    // The URL scheme is "pz" followed by the app ID, "pz123" here. Without it no call can be made,
    // as AProgramWithoutItsURLSchemeMakesNoCall shows.
    writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.zelvo.test","PlazaAppID":"123",
                                  "CFBundleURLTypes":[{"CFBundleURLSchemes":["pz123"]}]})"));
    // The resets come after the new info is written, so that nothing held from an earlier test is
    // used in its place.
    PZSettings::resetForTesting();
    PZUtility::resetForTesting();
    bridge = std::make_shared<PZNativeAppBridge>();
    PZAppBridge::setSharedInstance(bridge);
    PZAppEvents::setImplicitEventRecorder(
        [this](const PZAppEvents::ImplicitEvent& e) { events.push_back({e.eventName, e.parameters}); });
  }
  void TearDown() override {
    // The recorder captures this fixture, so it has to go before the fixture does; a later event
    // would otherwise write into a destroyed list.
    PZAppEvents::setImplicitEventRecorder(nullptr);
    PZAppBridge::setSharedInstance(nullptr);
    PlazaFixture::TearDown();
  }

  // Each handler appends to the same list, so the order of heard is the order in which handlers
  // were called, not the order in which dialogs were presented.
  PZDialogs::AppCallHandler record() {
    return [this](const PZAppCallRecord::Ptr& call, const PZDialogs::Results& results,
                  const std::optional<plat::Error>& error) { heard.push_back({call, results, error}); };
  }
  // Turns the main loop until the condition holds (the bound only ends a
  // failing test).
  void runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) plat::RunLoop::main().runOnce(0.001);
    // A fatal assertion inside a helper returns only from the helper. The calling test carries on,
    // so its next lines may still run after a timeout.
    ASSERT_TRUE(done());
  }
  // Gives queued work a few turns without waiting for anything in particular. It suits checks that
  // nothing arrives, for which runUntil() has no condition to wait on.
  void runPending() {
    for (int i = 0; i < 5; ++i) plat::RunLoop::main().runOnce(0);
  }
  // Writes each event as name and outcome, such as "pz_dialogs_present_share:Failed". The outcome
  // tells whether the dialog was presented, not what the user did in it: "Completed" is logged
  // even when the app never answers.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name + ":" + e.parameters["pz_dialog_outcome"].stringValue());
    return names;
  }
  static std::vector<PZAppBridgeObject> photos(int count) {
    return std::vector<PZAppBridgeObject>(count, PZAppBridgeObject(plat::Image(4, 4)));
  }
  // Builds the smallest action that validates with "song" as its preview property, since the url
  // alone satisfies the object check. Each call makes a new action, which matters because
  // flattening for an old version changes the action in place.
  static PZGraphObject::Ptr song() {
    auto action = PZGraphObject::graphObject();
    auto object = PZGraphObject::graphObject();
    object->setObject(plat::Value("https://z.invalid/song"), "url");
    action->setObject(object, "song");
    return action;
  }

  std::shared_ptr<PZNativeAppBridge> bridge;
  std::vector<DialogHandlerCall> heard;
  std::vector<Event> events;
};

TEST_F(PZDialogsTest, EachAttemptReturnsItsCallAndLogsOneEvent) {
  // An app counts as installed through the URL schemes in its set, and the digits at the end of a
  // scheme give the version it supports.
  const std::set<std::string> plazaApp{"pzapi20140410"}, oldPlazaApp{"pzapi20130410"}, courier{"pz-courier-api20140430"};
  // One attempt and all that should be seen of it. The defaults describe an attempt that hands the
  // handler no call and sends nothing to the app.
  struct Case {
    const char* what;
    std::set<std::string> installed;
    bool restrictedTreatment;
    std::function<PZAppCallRecord::Ptr(const PZDialogs::AppCallHandler&)> present;
    bool returnsCall;
    std::vector<std::string> events;
    std::optional<int> handlerCode;  // the error the handler hears at once (or on the main queue)
    // Whether the handler receives the same call that was returned; otherwise it must receive null
    // along with the error.
    bool handlerGetsCall = false;
    // Whether exactly one URL reached the app.
    bool dispatched = false;
  };
  // A missing app gives null and a silent handler; the link share and the like log a failure for
  // it, the photo and open graph messages log nothing. Restricted treatment stops shares with
  // error 15 and no event, but lets messages and likes through. Too many photos gives error 7 and
  // a failed event. The open graph share without a preview property is the one row with both a
  // returned call and an immediate error: its event says "Completed", yet nothing is dispatched.
  const Case cases[] = {
      {"a link share without the Plaza app", courier, false,
       [](auto h) { return PZDialogs::presentShareDialogWithLink("https://z.invalid/a", h); }, false,
       {"pz_dialogs_present_share:Failed"}, std::nullopt},
      {"a link share under restricted treatment", plazaApp, true,
       [](auto h) { return PZDialogs::presentShareDialogWithLink("https://z.invalid/a", h); }, false, {}, 15},
      {"a photo share under restricted treatment", plazaApp, true,
       [](auto h) { return PZDialogs::presentShareDialogWithPhotos(photos(1), h); }, false, {}, 15},
      {"an open graph share under restricted treatment", plazaApp, true,
       [](auto h) { return PZDialogs::presentShareDialogWithOpenGraphAction(song(), "zelvo:tune", "song", h); },
       false, {}, 15},
      {"a message without Courier", plazaApp, false,
       [](auto h) { return PZDialogs::presentMessageDialogWithPhotos(photos(1), h); }, false, {}, std::nullopt},
      {"an open graph message without Courier", plazaApp, false,
       [](auto h) { return PZDialogs::presentMessageDialogWithOpenGraphAction(song(), "zelvo:tune", "song", h); },
       false, {}, std::nullopt},
      {"a message under restricted treatment", courier, true,
       [](auto h) { return PZDialogs::presentMessageDialogWithLink("https://z.invalid/a", "A", h); }, true,
       {"pz_dialogs_present_message:Completed"}, std::nullopt, false, true},
      {"an open graph message", courier, false,
       [](auto h) { return PZDialogs::presentMessageDialogWithOpenGraphAction(song(), "zelvo:tune", "song", h); },
       true, {"pz_dialogs_present_message_og:Completed"}, std::nullopt, false, true},
      {"seven photos", plazaApp, false,
       [](auto h) { return PZDialogs::presentShareDialogWithPhotos(photos(7), h); }, false,
       {"pz_dialogs_present_share_photo:Failed"}, 7},
      {"seven photos as a message", courier, false,
       [](auto h) { return PZDialogs::presentMessageDialogWithPhotos(photos(7), h); }, false,
       {"pz_dialogs_present_message_photo:Failed"}, 7},
      {"an open graph share without a preview property", oldPlazaApp, false,
       [](auto h) { return PZDialogs::presentShareDialogWithOpenGraphAction(song(), "zelvo:tune", std::nullopt, h); },
       true, {"pz_dialogs_present_share_og:Completed"}, 7, true},
      {"a like without the Plaza app", courier, false,
       [](auto h) {
         // The object ID is filled in so that the missing app is the only reason left for the
         // failure.
         PZLikeDialogParams params;
         params.setObjectID("https://z.invalid/song");
         return PZDialogs::presentLikeDialogWithParams(params, std::nullopt, h);
       },
       false, {"pz_dialogs_present_like_og:Failed"}, std::nullopt},
      {"a like under restricted treatment, which it does not consult", plazaApp, true,
       [](auto h) {
         PZLikeDialogParams params;  // not validated either
         return PZDialogs::presentLikeDialogWithParams(params, std::nullopt, h);
       },
       true, {"pz_dialogs_present_like_og:Completed"}, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lists belong to the fixture and would otherwise carry over from the row before.
    heard.clear();
    events.clear();
    testsupport::PlazaNativeApp app(c.installed, bridge);
    // With no replies coming, whatever the handler hears stems from the attempt itself.
    app.setAnswers(false);
    // The setting outlives a row, so it is written every time, also when it is off.
    PZSettings::setRestrictedTreatment(c.restrictedTreatment ? 1 : 0);
    const PZAppCallRecord::Ptr call = c.present(record());
    EXPECT_EQ(call != nullptr, c.returnsCall);
    EXPECT_EQ(eventNames(), c.events);
    if (c.restrictedTreatment && c.handlerCode) {
      EXPECT_TRUE(heard.empty()) << "the restriction is told through the main queue";
    }
    runPending();
    if (c.handlerCode) {
      // Guards the indexing below. Being fatal in the test body, a failure here also skips the
      // remaining rows.
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].error->code(), *c.handlerCode);
      EXPECT_EQ(heard[0].error->domain(), "invalid.plaza.sdk");
      EXPECT_EQ(heard[0].call, c.handlerGetsCall ? call : nullptr);
      EXPECT_FALSE(heard[0].results);
    } else {
      EXPECT_TRUE(heard.empty());
    }
    EXPECT_EQ(app.dispatches().size(), c.dispatched ? 1u : 0u);
    EXPECT_EQ(eventNames(), c.events) << "nothing more is logged later";
    // The bridge is shared by the rows, so a call left waiting would still be there for the next
    // one. Any handler call this causes falls after the checks and is cleared before the next row.
    bridge->handleDidBecomeActive();  // ends what was dispatched
  }
}

TEST_F(PZDialogsTest, AProgramWithoutItsURLSchemeMakesNoCall) {
  // The same info as in SetUp without its URL types. The utility has to be reset again because
  // SetUp already ran with the complete info.
  writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.zelvo.test","PlazaAppID":"123"})"));
  PZUtility::resetForTesting();
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  // Asking whether a dialog can be presented looks at the installed app but not at this program's
  // own URL scheme, so it says yes although the attempt below returns null.
  EXPECT_TRUE(PZDialogs::canPresentShareDialogWithPhotos());
  EXPECT_EQ(PZDialogs::presentShareDialogWithPhotos(photos(2), record()), nullptr);
  EXPECT_EQ(PZDialogs::presentShareDialogWithOpenGraphAction(song(), "zelvo:tune", "song", record()), nullptr);
  runPending();
  // The handler is not told of this failure. The null return and the failed events are its only
  // signs.
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(app.dispatches().empty());
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"pz_dialogs_present_share_photo:Failed",
                                                    "pz_dialogs_present_share_og:Failed"}));
}

TEST_F(PZDialogsTest, AMessageCarriesOnlyTheFiveFieldsOfALink) {
  testsupport::PlazaNativeApp app({"pz-courier-api20140430"}, bridge);
  app.setAnswers(false);
  PZLinkShareParams params("https://z.invalid/a", "A", "C", "D", "https://z.invalid/p.png");
  // Friends, place, ref and the failure flag are all set so that the check below can show them
  // being left behind.
  params.setFriends({PZGraphValue(plat::Value("7")), PZGraphValue(plat::Value("8"))});
  params.setPlace(PZGraphValue(plat::Value("99")));
  params.setRef("r");
  params.setDataFailuresFatal(true);
  auto call = PZDialogs::presentMessageDialogWithParams(params, plat::Value::Dictionary{{"k", "v"}}, record());
  ASSERT_NE(call, nullptr);
  runUntil([&] { return !app.dispatches().empty(); });
  const std::string& url = app.dispatches()[0];
  // An rfind() limited to position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(url.rfind("pz-courier-api20140430://dialog/share?", 0), 0u) << url;
  Params sent = testsupport::PlazaNativeApp::parametersOf(url);
  // The arguments hold no tags, place or ref. dataFailuresFatal is false although it was set to
  // true above, which is the value that freshly made parameters send.
  EXPECT_EQ(plat::parseJson(sent["method_args"]),
            plat::parseJson(R"({"link":"https://z.invalid/a","name":"A","caption":"C","description":"D",
                                "picture":"https://z.invalid/p.png","dataFailuresFatal":false})"));
  // The action ID sent to the app equals the ID of the returned call, which is what ties the two
  // together.
  EXPECT_EQ(plat::parseJson(sent["bridge_args"])["action_id"].stringValue(), call->ID());
  // The client state is itself JSON text inside the JSON of the bridge arguments, so it is
  // compared as a string and not as a dictionary.
  EXPECT_EQ(plat::parseJson(sent["bridge_args"])["client_state"].stringValue(), R"({"k":"v"})");
  EXPECT_EQ(eventNames(), std::vector<std::string>{"pz_dialogs_present_message:Completed"});

  // Photos travel alone too.
  PZPhotoParams photoParams(photos(2));
  photoParams.setFriends({PZGraphValue(plat::Value("7"))});
  ASSERT_NE(PZDialogs::presentMessageDialogWithPhotoParams(photoParams, std::nullopt, record()), nullptr);
  runUntil([&] { return app.dispatches().size() == 2; });
  const auto photoArgs = plat::parseJson(testsupport::PlazaNativeApp::parametersOf(app.dispatches()[1])["method_args"]);
  EXPECT_EQ(photoArgs["photos"].size(), 2u);
  // A null from find() means the key is absent altogether, not present with an empty list. Outside
  // a message, one friend on photo parameters would have produced a "tags" entry.
  EXPECT_EQ(photoArgs.find("tags"), nullptr);
}

TEST_F(PZDialogsTest, ALikeAndALinkShareCompleteThroughTheAppsReply) {
  // Both the plain and the versioned scheme are installed. The dispatches checked below go out
  // under plain "pzapi", without the version.
  testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
  testsupport::PlazaNativeApp::Reply liked;
  liked.methodResults = plat::parseJson(R"({"didComplete":true,"completionGesture":"like"})").dictionaryValue();
  // One reply is sealed and the other is not, so both forms make the round trip.
  liked.sealed = true;
  // Replies are used up in the order they are queued: this one answers the like and the next one
  // the share, so the dialogs must be presented in that order.
  app.queueReply(liked);
  testsupport::PlazaNativeApp::Reply refused;
  refused.methodResults = plat::parseJson(R"({"didComplete":false})").dictionaryValue();
  // This reply carries results as well as an error, to show that the handler is given both and
  // that neither hides the other.
  refused.error = plat::parseJson(R"({"domain":"invalid.plaza.native","code":190,"user_info":{"why":"gone"}})")
                      .dictionaryValue();
  app.queueReply(refused);

  EXPECT_TRUE(PZDialogs::canPresentLikeDialog());
  PZLikeDialogParams like;
  like.setObjectID("https://z.invalid/song");
  auto likeCall = PZDialogs::presentLikeDialogWithParams(like, plat::Value::Dictionary{{"screen", "tuner"}}, record());
  ASSERT_NE(likeCall, nullptr);
  auto shareCall = PZDialogs::presentShareDialogWithLink("https://z.invalid/a", "A", record());
  ASSERT_NE(shareCall, nullptr);
  // Presenting only starts the exchange. Neither handler may run before the main loop turns.
  EXPECT_TRUE(heard.empty());
  runUntil([&] { return heard.size() == 2; });

  EXPECT_EQ(app.dispatches()[0].rfind("pzapi://dialog/like?", 0), 0u);
  EXPECT_EQ(plat::parseJson(testsupport::PlazaNativeApp::parametersOf(app.dispatches()[0])["method_args"]),
            plat::parseJson(R"({"object_id":"https://z.invalid/song"})"));
  EXPECT_EQ(app.dispatches()[1].rfind("pzapi://dialog/share?", 0), 0u);

  EXPECT_EQ(heard[0].call, likeCall);
  EXPECT_FALSE(heard[0].error);
  ASSERT_TRUE(heard[0].results);
  // The results are a dictionary of bridge objects, so they are wrapped once more to get a plain
  // value that can be compared with the reply.
  EXPECT_EQ(PZAppBridgeObject(*heard[0].results).plainValue(), plat::Value(liked.methodResults));
  // The client state does not come to the handler as an argument; it is read from the call's
  // dialog data.
  EXPECT_EQ(plat::Value(*likeCall->dialogsData()->clientState()), plat::parseJson(R"({"screen":"tuner"})"));

  EXPECT_EQ(heard[1].call, shareCall);
  ASSERT_TRUE(heard[1].error);
  // The reply's domain, code and user_info become the matching parts of the error, so
  // {"why":"gone"} ends up as its user info.
  EXPECT_EQ(*heard[1].error, plat::Error("invalid.plaza.native", 190, plat::parseJson(R"({"why":"gone"})")));
  // The same error is also kept on the call, for code that holds the call and not the handler's
  // arguments.
  EXPECT_EQ(heard[1].error, shareCall->error());
  ASSERT_TRUE(heard[1].results);
  EXPECT_EQ(PZAppBridgeObject(*heard[1].results).plainValue(), plat::Value(refused.methodResults));
  // The refused share counts as "Completed" too, because its event was about presenting and the
  // app's error adds no further one.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"pz_dialogs_present_like_og:Completed",
                                                    "pz_dialogs_present_share:Completed"}));
  // A reply must also remove its call from the bridge; a count above zero would mean that a
  // finished call is still waiting.
  EXPECT_EQ(bridge->pendingCallCount(), 0u);
}

TEST_F(PZDialogsTest, OpenGraphObjectsAreFlattenedForTheChosenVersion) {
  testsupport::PlazaNativeApp app({"pzapi20130410"}, bridge);
  app.setAnswers(false);
  // The action mixes an existing object, known by its url, with one marked for creation, since the
  // two are flattened differently.
  auto action = song();
  auto created = PZGraphObject::openGraphObjectForPost();
  created->setObject(plat::Value("zelvo:chord"), "type");
  action->setObject(created, "chord");
  ASSERT_NE(PZDialogs::presentShareDialogWithOpenGraphAction(action, "zelvo:tune", "song", record()), nullptr);
  runUntil([&] { return !app.dispatches().empty(); });
  const auto args = plat::parseJson(testsupport::PlazaNativeApp::parametersOf(app.dispatches()[0])["method_args"]);
  // The existing object shrinks to its url, so "song" is now a string and no longer a dictionary.
  EXPECT_EQ(args["action"]["song"].stringValue(), "https://z.invalid/song");
  // The object to be created stays a dictionary with its own "type". Under a version before
  // 20130410 the type would have been folded into the marker and this key would be gone.
  EXPECT_EQ(args["action"]["chord"]["type"].stringValue(), "zelvo:chord") << "20130410 keeps the new marker";
  EXPECT_EQ(args["actionType"].stringValue(), "zelvo:tune");
  EXPECT_EQ(args["previewPropertyName"].stringValue(), "song");
  EXPECT_TRUE(heard.empty());
}

TEST_F(PZDialogsTest, WhatCanBePresented) {
  const PZLinkShareParams link("https://z.invalid/a", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  PZOpenGraphActionParams og(song(), "zelvo:tune", "song");
  // Asks every question afresh on each call. The first four answers concern the Plaza app and the
  // last three Courier, which is the order of the lists compared below.
  auto all = [&] {
    return std::vector<bool>{PZDialogs::canPresentShareDialogWithParams(link),
                             PZDialogs::canPresentShareDialogWithPhotos(),
                             PZDialogs::canPresentShareDialogWithOpenGraphActionParams(og),
                             PZDialogs::canPresentLikeDialog(),
                             PZDialogs::canPresentMessageDialogWithParams(link),
                             PZDialogs::canPresentMessageDialogWithPhotos(),
                             PZDialogs::canPresentMessageDialogWithOpenGraphActionParams(og)};
  };
  testsupport::PlazaNativeApp app({"pzapi20140410", "pz-courier-api20140430"}, bridge);
  EXPECT_EQ(all(), (std::vector<bool>{true, true, true, true, true, true, true}));
  PZSettings::setRestrictedTreatment(1);
  // Restricted treatment turns off all four Plaza answers and leaves the messages alone. The like
  // is included here, although presenting a like does not consult the setting.
  EXPECT_EQ(all(), (std::vector<bool>{false, false, false, false, true, true, true}));
  // Has to be lifted before the older app is tried, or the false answers could not be put down to
  // its version.
  PZSettings::setRestrictedTreatment(0);
  // From here on the older app's schemes are the ones that count, although the first app is still
  // in scope. Version 20140116 is enough for the three shares but not for a like, and Courier is
  // no longer there.
  testsupport::PlazaNativeApp older({"pzapi20140116"}, bridge);
  EXPECT_EQ(all(), (std::vector<bool>{true, true, true, false, false, false, false}));

  // The type of the scheme tells a message from a share, so the Courier scheme is made from its
  // own class.
  const _PZMAppBridgeScheme courierScheme("20140430");
  const PZAppBridgeScheme plazaScheme("20140410");
  const PZPhotoParams photoParams;
  const PZLikeDialogParams likeParams;
  // The rows hold references, so the parameters named in them have to outlive the table. A Courier
  // scheme selects the message names, while a Plaza scheme or none selects the share names. Like
  // parameters have no name of their own here and fall back to the plain share name, whereas
  // presenting a like logs "pz_dialogs_present_like_og".
  struct Case { const PZDialogsParams& params; const PZAppBridgeScheme* scheme; const char* name; } names[] = {
      {link, &courierScheme, "pz_dialogs_present_message"},
      {photoParams, &courierScheme, "pz_dialogs_present_message_photo"},
      {og, &courierScheme, "pz_dialogs_present_message_og"},
      {link, &plazaScheme, "pz_dialogs_present_share"},
      {photoParams, nullptr, "pz_dialogs_present_share_photo"},
      {og, &plazaScheme, "pz_dialogs_present_share_og"},
      {likeParams, nullptr, "pz_dialogs_present_share"},
  };
  for (const auto& c : names) EXPECT_EQ(PZDialogs::eventNameForParams(c.params, c.scheme), c.name);
}

TEST_F(PZDialogsTest, ThereIsNoShareSheet) {
  auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                   PZSessionTokenCachingStrategy::nullCacheInstance());
  std::vector<std::pair<int, std::optional<plat::Error>>> results;
  auto handler = [&](PZOSIntegratedShareDialogResult result, const std::optional<plat::Error>& error) {
    results.emplace_back(result, error);
  };
  EXPECT_FALSE(PZDialogs::canPresentOSIntegratedShareDialogWithSession(session));
  EXPECT_FALSE(PZNativeDialogs::canPresentShareDialogWithSession(nullptr));
  auto presenter = std::make_shared<plat::UIViewController>();
  const plat::Image picture(4, 4);
  // This call passes a session and the next one does not, which accounts for the difference in
  // user info checked further down.
  EXPECT_FALSE(PZDialogs::presentOSIntegratedShareDialogModallyFrom(presenter, session, "Tuned", {picture},
                                                                    {"https://z.invalid/a"}, handler));
  EXPECT_FALSE(PZNativeDialogs::presentShareDialogModallyFrom(presenter, "Tuned", &picture, std::nullopt, handler));
  // A null handler must be tolerated. This third attempt adds nothing to the results, so two are
  // expected and not three.
  EXPECT_FALSE(PZNativeDialogs::presentShareDialogModallyFrom(presenter, "Tuned", &picture, std::nullopt, nullptr));
  ASSERT_EQ(results.size(), 2u) << "told at once";
  for (const auto& [result, error] : results) {
    EXPECT_EQ(result, PZOSIntegratedShareDialogResultError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(error->userInfo()["invalid.plaza.sdk:DialogReasonKey"].stringValue(), "invalid.plaza.sdk:DialogNotSupported");
  }
  // The session is put into the error as its description, and the key is left out entirely when no
  // session was given.
  EXPECT_EQ(results[0].second->userInfo()["invalid.plaza.sdk:ErrorSessionKey"].stringValue(), session->description());
  EXPECT_EQ(results[1].second->userInfo().find("invalid.plaza.sdk:ErrorSessionKey"), nullptr);

  results.clear();
  PZSettings::setRestrictedTreatment(1);
  // Restricted treatment returns false as well, but the handler hears "Cancelled" with code 15 on
  // a later turn of the loop, where an unsupported sheet gave an error with code 7 at once.
  EXPECT_FALSE(PZNativeDialogs::presentShareDialogModallyFrom(presenter, session, std::nullopt, {}, {}, handler));
  EXPECT_TRUE(results.empty()) << "the restriction is told through the main queue";
  runPending();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, PZOSIntegratedShareDialogResultCancelled);
  EXPECT_EQ(results[0].second, plat::Error("invalid.plaza.sdk", 15));
  // The events were not cleared anywhere in this test, so this covers all the attempts above: the
  // share sheet logs none.
  EXPECT_TRUE(events.empty());
}

}  // namespace
