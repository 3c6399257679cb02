// The like action controller on a real session against the stand-in (see
// LikeFixture.h): lookups, refreshes, the Graph and dialog toggles, the
// deferred apply and pop, the stored state.
#include "plaza/dialogs/PZLikeActionController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "plaza/dialogs/PZLikeBoxView.h"
#include "plaza/dialogs/PZLikeButton.h"
#include "plaza/dialogs/PZLikeControl.h"
#include "support/LikeFixture.h"
#include "ui/UILabel.h"
#include "testsupport/SpawnedProgram.h"

namespace {

using plazatest::GraphCall;
using plazatest::json;
using plazatest::kSong;
using plazatest::LikedObject;
using plazatest::Reply;

// Adds nothing to the fixture but a suite name. In the objects given to addObject the fields are
// the id, whether it is a page, the likes of others, and the apps the user liked it through; "123"
// is the app of these sessions.
class LikeActionControllerTest : public plazatest::LikeFixture {};

// Follows one refresh from start to end: the shared controller, the mark and access it holds while
// running, the values it applies, and the archive it leaves in the cache.
TEST_F(LikeActionControllerTest, TwoLookupsShareOneRefreshThatStoresTheFetchedState) {
  addObject(kSong, {"4242", false, 7, {"123"}});
  auto first = PZLikeActionController::likeActionControllerForObjectID(kSong);
  auto second = PZLikeActionController::likeActionControllerForObjectID(kSong);
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->contentAccessCount(), 3u);  // two callers and the refresh under way
  EXPECT_TRUE(PZLikeActionController::isExecutingForTesting(kSong, "refresh"));
  ASSERT_TRUE(settle([&] { return first->state() == 2; }));
  EXPECT_EQ(server.batches(), 1);
  EXPECT_FALSE(PZLikeActionController::isExecutingForTesting(kSong, "refresh"));
  // The refresh has given back its access; the two left belong to the two lookups, as each lookup
  // hands out its controller with one access held.
  EXPECT_EQ(first->contentAccessCount(), 2u);
  EXPECT_EQ(first->verifiedObjectID(), "4242");
  EXPECT_TRUE(first->objectIsLiked());
  EXPECT_EQ(first->likeCountWithLike(), 8u);
  // The user's own like is taken off the fetched 8, so that a later unlike can show 7 without
  // asking the server.
  EXPECT_EQ(first->likeCountWithoutLike(), 7u);
  EXPECT_EQ(first->socialSentence(), "You and 7 others like this.");
  EXPECT_EQ(first->unlikeToken(), "like-123");
  // One entry for each update posted. A refresh records false, while the toggles in later tests
  // record true.
  EXPECT_EQ(updates, std::vector<bool>{false});

  // Decodes the stored bytes into a separate controller, which shows what survives a restart.
  auto back = PZLikeActionController::unarchive(stored(kSong), session);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->objectID(), kSong);
  EXPECT_TRUE(back->objectIsLiked());
  EXPECT_EQ(back->likeCountWithoutLike(), 7u);
  EXPECT_EQ(back->socialSentenceWithoutLike(), "7 people like this.");
  EXPECT_EQ(back->unlikeToken(), "like-123");
  // The verified id isn't restored from the archive, unlike the flag, counts, sentences and token.
  EXPECT_EQ(back->verifiedObjectID(), std::nullopt);

  // An equal state posts nothing and writes nothing.
  PZDataDiskCache::sharedCache().setData(std::vector<uint8_t>{'x'}, PZLikeActionControllerCacheURL(kSong, session));
  first->updateWithState(true, 8, 7, first->socialSentenceWithLike(), first->socialSentenceWithoutLike(),
                         first->unlikeToken(), true, true, false);
  EXPECT_EQ(updates.size(), 1u);
  // The entry was overwritten with "x" beforehand, so a write by the update would have replaced
  // it.
  EXPECT_EQ(stored(kSong), "x");
  // A later lookup neither refreshes again nor reads the disk.
  EXPECT_EQ(PZLikeActionController::likeActionControllerForObjectID(kSong), first);
  EXPECT_EQ(server.batches(), 1);
}

// The server counts the user's own like, and the controller derives the other count from that.
// With 3 other likes, an object not liked reports 3, giving 3 without and 4 with; a liked one
// reports 4, giving 4 with and 3 without.
TEST_F(LikeActionControllerTest, FetchedStatesAndTheirCounts) {
  struct Case {
    const char* what;
    LikedObject object;
    bool liked;
    uint64_t withLike, withoutLike;
    // Present only when the user liked the object through this app, since that is the like this
    // app can delete.
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"not liked", {"1", false, 3, {}}, false, 4, 3, std::nullopt},
      {"liked through another app: no token", {"2", false, 3, {"999"}}, true, 4, 3, std::nullopt},
      {"liked through this app and another", {"3", false, 0, {"999", "123"}}, true, 1, 0, "like-123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A URL of its own gives each case its own controller, so none starts from the state of the
    // case before.
    addObject(std::string("https://z.invalid/") + c.what, c.object);
    auto controller = lookUpAndSettle(std::string("https://z.invalid/") + c.what);
    EXPECT_EQ(controller->state(), 2u);
    EXPECT_EQ(controller->objectIsLiked(), c.liked);
    EXPECT_EQ(controller->likeCountWithLike(), c.withLike);
    EXPECT_EQ(controller->likeCountWithoutLike(), c.withoutLike);
    EXPECT_EQ(controller->unlikeToken(), c.token);
  }
}

TEST_F(LikeActionControllerTest, ALikedObjectCountedZeroKeepsZeroWithoutTheLike) {
  // A server that has not caught up with the user's like.
  server.handleGraph("/77", [](const GraphCall&) {
    return json(plat::parseJson(R"({"engagement":{"count":0,"social_sentence_with_like":"You like this."}})"));
  });
  addObject(kSong, {"77", false, 0, {"123"}});
  auto controller = lookUpAndSettle(kSong);
  EXPECT_TRUE(controller->objectIsLiked());
  EXPECT_EQ(controller->likeCountWithLike(), 0u);
  // The counts are unsigned: taking the like off a zero would wrap round to a huge number, so the
  // count stays at zero.
  EXPECT_EQ(controller->likeCountWithoutLike(), 0u);
}

TEST_F(LikeActionControllerTest, AFailedLikeStateRequestAppliesNotLiked) {
  addObject(kSong, {"4242", false, 5, {"123"}});
  // Only the like lookup fails; the engagement request still answers, which is enough to reach
  // state 2.
  server.setTrouble("/me/og.likes", testsupport::Trouble{.status = 500});
  auto controller = lookUpAndSettle(kSong);
  EXPECT_EQ(controller->state(), 2u);
  EXPECT_FALSE(controller->objectIsLiked());
  // The server reports 6, the 5 others and the user. With the like unknown it is taken as not
  // liked, so nothing is subtracted and all 6 count as "without".
  EXPECT_EQ(controller->likeCountWithoutLike(), 6u);
  EXPECT_EQ(controller->unlikeToken(), std::nullopt);
}

TEST_F(LikeActionControllerTest, AFailedEngagementRequestEndsTheRefreshSoThatALaterOneRetries) {
  addObject(kSong, {"4242", false, 5, {}});
  server.setTrouble("/4242", testsupport::Trouble{.status = 500});
  auto controller = PZLikeActionController::likeActionControllerForObjectID(kSong);
  // Waits for the mark to clear rather than for a state, because a refresh without engagement
  // leaves the state at 0.
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "refresh"); }));
  EXPECT_EQ(controller->state(), 0u);
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(controller->contentAccessCount(), 1u);
  // The controller is still the cached one, but as its state is 0 this lookup starts another
  // refresh.
  EXPECT_EQ(PZLikeActionController::likeActionControllerForObjectID(kSong), controller);
  // Nothing here clears the trouble, so this relies on it having struck a single request.
  ASSERT_TRUE(settle([&] { return controller->state() == 2; }));
  EXPECT_EQ(controller->likeCountWithoutLike(), 5u);
  EXPECT_EQ(server.batches(), 2);
}

TEST_F(LikeActionControllerTest, NoTokenNoRefresh) {
  // Without an active session there is no token to ask with, so the lookup still gives a
  // controller but leaves it at state 0.
  PZSession::resetActiveSessionForTesting();
  auto controller = PZLikeActionController::likeActionControllerForObjectID(kSong);
  EXPECT_EQ(controller->state(), 0u);
  EXPECT_FALSE(PZLikeActionController::isExecutingForTesting(kSong, "refresh"));
  // No object id means no controller, not an empty one.
  EXPECT_EQ(PZLikeActionController::likeActionControllerForObjectID(std::nullopt), nullptr);
}

// Takes the Graph path both ways. It is open here because the session may publish, the object is
// no page, and the unlike has a token to delete.
TEST_F(LikeActionControllerTest, GraphLikeAndUnlikeApplyAtOnceAndTheFetchKeepsTheFlag) {
  addObject(kSong, {"4242", false, 2, {}});
  auto controller = lookUpAndSettle(kSong);
  ASSERT_FALSE(controller->objectIsLiked());

  controller->toggleLikeWithSoundEnabled(true);
  EXPECT_TRUE(controller->objectIsLiked());  // at once
  EXPECT_EQ(controller->likeCount(), 3u);
  EXPECT_EQ(updates, (std::vector<bool>{false, true}));
  // Two waits, as two things finish apart: the mark covers the request itself, and the token is
  // needed before the unlike below can go through the Graph.
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  ASSERT_TRUE(settle([&] { return controller->unlikeToken() == "like-123"; }));
  EXPECT_TRUE(controller->objectIsLiked());
  // The pop is timed on the test's clock, so the clock must be moved on before it can come.
  advance(0.2);
  EXPECT_TRUE(settle([&] { return pops() == 1; }));

  controller->toggleLikeWithSoundEnabled(true);
  EXPECT_FALSE(controller->objectIsLiked());
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  ASSERT_TRUE(settle([&] { return !controller->unlikeToken(); }));
  EXPECT_EQ(controller->likeCount(), 2u);
  advance(1);
  EXPECT_EQ(pops(), 1u);  // an unlike never pops
  // The lookup makes the first two requests, and the like and the unlike are each followed by the
  // same pair to fetch the state again. The permissions are asked for once, before the like, and
  // not again for the unlike.
  EXPECT_EQ(graphPaths(), (std::vector<std::string>{"GET /me/og.likes", "GET /4242", "GET /me/permissions", "POST /me/og.likes",
                                                    "GET /me/og.likes", "GET /4242", "DELETE /like-123",
                                                    "GET /me/og.likes", "GET /4242"}));
}

// Each case takes away one condition of the Graph path and must end in the native like dialog with
// no Graph call made.
TEST_F(LikeActionControllerTest, WhenTheGraphPathIsNotTaken) {
  struct Case {
    const char* what;
    std::vector<std::string> permissions;
    LikedObject object;
  };
  const Case cases[] = {
      {"without publish_actions", {"email"}, {"1", false, 2, {}}},
      {"a page", {"publish_actions"}, {"2", true, 2, {}}},
      // No token to delete with: an unlike goes through the dialog.
      {"an unlike of another app's like", {"publish_actions"}, {"3", false, 2, {"999"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useSession(c.permissions, "TOKEN");
    const std::string url = std::string("https://z.invalid/") + c.what;
    addObject(url, c.object);
    auto controller = lookUpAndSettle(url);
    // Stands for the installed app that takes the dialog, for this pass of the loop only.
    testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
    // Not simply false: the third case starts out liked, through app 999.
    const bool liked = controller->objectIsLiked();
    // Counted after the lookup has settled, so that its own requests don't hide one made by the
    // toggle.
    const size_t calls = server.graphCalls().size();
    controller->toggleLikeWithSoundEnabled(false);
    EXPECT_EQ(controller->objectIsLiked(), liked);  // nothing until the dialog answers
    ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(url, "like"); }));
    ASSERT_EQ(app.dispatches().size(), 1u);
    EXPECT_NE(app.dispatches()[0].find("://dialog/like?"), std::string::npos);
    EXPECT_EQ(server.graphCalls().size(), calls);
  }
}

// A reply is applied as a whole or not at all. Fields it lacks keep their old values, but one
// field of the wrong type rejects the rest: a like_count of "9" leaves the object not liked at 3,
// although object_is_liked was valid.
TEST_F(LikeActionControllerTest, DialogReplies) {
  struct Case {
    const char* what;
    const char* results;  // JSON; empty for an error reply
    const char* error;
    bool applied;
    uint64_t count;
    // What the controller holds after the reply, not what the reply contains.
    std::optional<std::string> sentence, token;
    bool disabled = false;
  };
  const Case cases[] = {
      {"liked and a count: the old sentence and token stay", R"({"object_is_liked":true,"like_count":9})", nullptr,
       true, 9, "3 people like this.", std::nullopt},
      {"everything", R"({"object_is_liked":true,"like_count":4,"social_sentence":"You like this.",
                         "unlike_token":"t1"})",
       nullptr, true, 4, "You like this.", "t1"},
      {"liked as text", R"({"object_is_liked":"yes","like_count":9})", nullptr, false, 3, "3 people like this.",
       std::nullopt},
      {"a count as text", R"({"object_is_liked":true,"like_count":"9"})", nullptr, false, 3, "3 people like this.",
       std::nullopt},
      {"a sentence that is a number", R"({"object_is_liked":true,"like_count":9,"social_sentence":5})", nullptr, false,
       3, "3 people like this.", std::nullopt},
      {"a cancelled dialog", R"({})", nullptr, false, 3, "3 people like this.", std::nullopt},
      {"an error", "", R"({"error_code":2,"error_reason":"whatever"})", false, 3, "3 people like this.",
       std::nullopt},
      {"the dialog disabled", "", R"({"error_code":2,"error_reason":"dialog_disabled"})", false, 3,
       "3 people like this.", std::nullopt, true},
  };
  // Without publish_actions the toggles below go through the dialog.
  useSession({"email"}, "TOKEN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The controllers and the disabled flag are process-wide, so each case has to start from a
    // clean slate.
    PZLikeActionController::resetForTesting();
    updates.clear();
    disables = 0;
    const std::string url = std::string("https://z.invalid/") + c.what;
    // The index makes the ids distinct, "90" for the first case to "97" for the last.
    addObject(url, {"9" + std::to_string(&c - cases), false, 3, {}});
    auto controller = lookUpAndSettle(url);
    // Drops the update the first fetch posted, leaving only those caused by the dialog.
    updates.clear();
    testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
    testsupport::PlazaNativeApp::Reply reply;
    // An empty string leaves the results unset for an error reply, whereas "{}" sets an empty
    // dictionary, which is what a cancelled dialog sends.
    if (*c.results) reply.methodResults = plat::parseJson(c.results).dictionaryValue();
    if (c.error) reply.error = plat::parseJson(c.error).dictionaryValue();
    // Has to be queued before the toggle, which opens the dialog that takes it.
    app.queueReply(reply);
    controller->toggleLikeWithSoundEnabled(false);
    EXPECT_TRUE(PZLikeActionController::isExecutingForTesting(url, "like"));
    ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(url, "like"); }));
    EXPECT_FALSE(controller->objectIsLiked());  // a changed flag waits half a second
    // Just past the half second, so both an applied and a refused reply are final by now.
    advance(0.6);
    EXPECT_EQ(controller->objectIsLiked(), c.applied);
    EXPECT_EQ(controller->likeCount(), c.count);
    EXPECT_EQ(controller->socialSentence(), c.sentence);
    EXPECT_EQ(controller->unlikeToken(), c.token);
    EXPECT_EQ(updates, c.applied ? std::vector<bool>{true} : std::vector<bool>{});
    // Both error cases carry code 2, so it is the reason "dialog_disabled" that switches the
    // dialog off.
    EXPECT_EQ(disables, c.disabled ? 1 : 0);
    EXPECT_EQ(PZLikeActionController::isDisabled(), c.disabled);
  }
}

// Walks the clock across both delays: the state is due 0.5 s after the reply and the pop 0.15 s
// after that, at 0.65 s.
TEST_F(LikeActionControllerTest, ADialogLikeAppliesHalfASecondLaterAndPopsAfterAnother015) {
  addObject(kSong, {"4242", false, 3, {}});
  useSession({"email"}, "TOKEN");
  auto controller = lookUpAndSettle(kSong);
  testsupport::PlazaNativeApp app({"pzapi", "pzapi20140410"}, bridge);
  testsupport::PlazaNativeApp::Reply reply;
  reply.methodResults = plat::parseJson(R"({"object_is_liked":true,"like_count":4})").dictionaryValue();
  app.queueReply(reply);
  controller->toggleLikeWithSoundEnabled(true);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  // Still short of 0.5 s; the mark has cleared by now, but the new flag is held back.
  advance(0.45);
  EXPECT_FALSE(controller->objectIsLiked());
  advance(0.1);  // 0.55 s after the reply
  EXPECT_TRUE(controller->objectIsLiked());
  EXPECT_EQ(updates.back(), true);
  EXPECT_EQ(pops(), 0u);
  advance(0.05);  // 0.6 s
  // Were the pop timed from the reply instead of from the applied state, it would have come
  // already.
  EXPECT_EQ(pops(), 0u);
  advance(0.1);  // 0.7 s
  EXPECT_TRUE(settle([&] { return pops() == 1; }));

  // The unlike through the dialog: no pop.
  reply.methodResults = plat::parseJson(R"({"object_is_liked":false,"like_count":3})").dictionaryValue();
  app.queueReply(reply);
  controller->toggleLikeWithSoundEnabled(true);
  ASSERT_TRUE(settle([&] { return !PZLikeActionController::isExecutingForTesting(kSong, "like"); }));
  // Longer than both delays together, so a pop would have shown up by the check below.
  advance(1);
  EXPECT_FALSE(controller->objectIsLiked());
  EXPECT_EQ(pops(), 1u);
}

TEST_F(LikeActionControllerTest, ADialogThatCannotBePresentedClearsTheMark) {
  addObject(kSong, {"4242", false, 3, {}});
  useSession({"email"}, "TOKEN");
  auto controller = lookUpAndSettle(kSong);
  // This app answers to a different scheme only, so there is nothing to present the like dialog.
  testsupport::PlazaNativeApp courierOnly({"pz-courier-api20140430"}, bridge);
  controller->toggleLikeWithSoundEnabled(true);
  // Checked without settling: the mark must be gone when the toggle returns, or the object could
  // not be toggled again.
  EXPECT_FALSE(PZLikeActionController::isExecutingForTesting(kSong, "like"));
  // Just the lookup's access is left; one kept by the failed toggle would hold the controller in
  // the cache for good.
  EXPECT_EQ(controller->contentAccessCount(), 1u);
}

TEST_F(LikeActionControllerTest, ASessionChangeBringsTheNewTokensStoredState) {
  addObject(kSong, {"4242", false, 3, {}});
  auto first = lookUpAndSettle(kSong);
  ASSERT_EQ(first->likeCountWithoutLike(), 3u);
  // What an earlier run stored under the other token.
  useSession({"email"}, "OTHER");
  // Comes after the session change because the cache key contains the token, so the state lands
  // under "OTHER".
  storeLiked(kSong, 41, "Stored.");
  // Holds back the answers, so that the checks below see the stored state and not a fetched one.
  server.setTrouble("/", testsupport::Trouble{.hold = true});
  auto second = PZLikeActionController::likeActionControllerForObjectID(kSong);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->session(), session);
  EXPECT_TRUE(second->objectIsLiked());  // before any request answers
  EXPECT_EQ(second->likeCount(), 41u);
  EXPECT_EQ(second->socialSentence(), "Stored.");
  // State 1 is restored but not yet refreshed, between 0 for nothing known and 2 for fetched.
  EXPECT_EQ(second->state(), 1u);
  server.release();
  ASSERT_TRUE(settle([&] { return second->state() == 2; }));
  // The server knows of no like, and its answer replaces the stored one.
  EXPECT_FALSE(second->objectIsLiked());
}

TEST_F(LikeActionControllerTest, CacheKeysAndArchivesThatDoNotDecode) {
  // The object id is percent-decoded and the token follows as a query, which keeps the states of
  // different tokens apart. Without a session the query is left out.
  EXPECT_EQ(PZLikeActionControllerCacheURL("https%3A%2F%2Fz.invalid%2Fa", session),
            "pzlikecache://https://z.invalid/a?access_token=TOKEN");
  EXPECT_EQ(PZLikeActionControllerCacheURL("x", nullptr), "pzlikecache://x");

  // Builds an archive with a chosen root class and chosen fields, so that each refused case can
  // differ from a good one in a single respect.
  auto archive = [](const std::function<void(plat::KeyedArchiver::ObjectEncoder&)>& fields,
                    const std::string& className = "PZLikeActionController") {
    struct Object : plat::KeyedArchiver::Encodable {
      std::string name;
      std::function<void(plat::KeyedArchiver::ObjectEncoder&)> write;
      std::vector<std::string> archiveClassChain() const override { return {name}; }
      void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& e) const override { write(e); }
    } object;
    object.name = className;
    object.write = fields;
    plat::KeyedArchiver archiver;
    archiver.encodeObject("root", object);
    return archiver.finishEncoding();
  };
  // The least that decodes: an object id and version 1. The other fields may be absent.
  auto good = [](plat::KeyedArchiver::ObjectEncoder& e) {
    e.encodeValue("objectID", plat::Value("a"));
    e.encodeValue("version", plat::Value(int64_t{1}));
  };
  EXPECT_NE(PZLikeActionController::unarchive(archive(good), session), nullptr);
  const std::pair<const char*, std::string> refused[] = {
      {"not an archive", "bplist00 nothing"},
      {"another class", archive(good, "PZOtherController")},
      {"version 2", archive([](auto& e) {
         e.encodeValue("objectID", plat::Value("a"));
         e.encodeValue("version", plat::Value(int64_t{2}));
       })},
      {"no object id", archive([](auto& e) { e.encodeValue("version", plat::Value(int64_t{1})); })},
      {"a sentence that is a number", archive([&](auto& e) {
         // Starts from the valid fields, which leaves the mistyped sentence as the only ground for
         // refusal.
         good(e);
         e.encodeValue("socialSentenceWithLike", plat::Value(int64_t{3}));
       })},
  };
  for (const auto& [what, bytes] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(PZLikeActionController::unarchive(bytes, session), nullptr);
  }
}

TEST_F(LikeActionControllerTest, TheCacheKeepsControllersInUse) {
  addObject(kSong, {"4242", false, 3, {}});
  auto controller = lookUpAndSettle(kSong);
  // A cache of the test's own, so evicting here doesn't touch the one the lookups use.
  PZLikeActionControllerCache cache;
  cache.setObject(controller, kSong);
  cache.evictDiscardableContent();
  EXPECT_EQ(cache.objectForKey(kSong), controller);
  // Gives up the access the lookup took, which was the last one, so the next eviction may drop the
  // controller.
  controller->endContentAccess();
  cache.evictDiscardableContent();
  EXPECT_EQ(cache.objectForKey(kSong), nullptr);
  // The test's own pointer keeps the object alive after the cache let go of it, and a new access
  // makes it usable again.
  EXPECT_TRUE(controller->isContentDiscarded());
  controller->beginContentAccess();
  EXPECT_FALSE(controller->isContentDiscarded());
}

// Run as a child by the next test, in its home: the stored state of the
// song for token "TOKEN", and what a like control shows of it, printed
// before any request could answer.
TEST(LikeActionControllerChild, PrintsTheStoredState) {
  // In an ordinary run the variable is unset and the test skips, as there is no prepared home to
  // read from.
  if (!std::getenv("ZELVO_PZ_LIKE_CHILD")) GTEST_SKIP() << "run by ANewProcessShowsTheStoredStateAtOnce";
  PZSettings::setShouldAutoPublishInstall(false);
  PZSettings::setDefaultAppID("123");
  PZSession::setActiveSession(plazatest::openTestSession());
  auto controller = PZLikeActionController::likeActionControllerForObjectID(kSong);
  // The run loop doesn't run between lookup and print, so these values come from the disk.
  std::cout << "CHILD liked=" << controller->objectIsLiked() << " count=" << controller->likeCount()
            << " sentence=" << controller->socialSentence().value_or("-") << " state=" << controller->state() << "\n";
  PZLikeControl control({0, 0, 300, 40});
  control.setLikeControlStyle(PZLikeControlStyleCountBox);
  control.setObjectID(kSong);
  std::cout << "CONTROL selected=" << control.likeButton()->isSelected()
            << " count=" << control.likeBoxView()->likeCountLabel()->text() << "\n"
            << std::flush;
  // Ends the process at once, without destructors or stream flushing, hence the explicit flush
  // above.
  std::_Exit(0);  // leaves the refresh it started unanswered
}

TEST_F(LikeActionControllerTest, ANewProcessShowsTheStoredStateAtOnce) {
  addObject(kSong, {"4242", false, 7, {"123"}});
  auto controller = lookUpAndSettle(kSong);
  ASSERT_TRUE(controller->objectIsLiked());
  // Lets the cache finish its pending work, so that the state is on disk before another process
  // reads it.
  plazatest::drain(cache());
  // The child's refresh gets no answer, so it can print nothing but the stored state.
  server.setTrouble("/", testsupport::Trouble{.hold = true});
  // Starts this same test program again, limited to the child test. The shared home lets it find
  // the stored state, and the variable keeps it from skipping.
  auto child = testsupport::spawnProgram("/proc/self/exe", {"--gtest_filter=LikeActionControllerChild.*"},
                                         {"ZELVO_PZ_LIKE_CHILD=1", std::string("ZELVO_HOME=") + plat::homeDirectory()});
  ASSERT_NE(child.pid, 0);
  const std::string output = testsupport::readAll(child.out);
  testsupport::finishProgram(child, false);
  server.release();
  // Must match the child's print format to the letter; state=1 shows that the values were restored
  // and not fetched.
  EXPECT_NE(output.find("CHILD liked=1 count=8 sentence=You and 7 others like this. state=1"), std::string::npos)
      << output;
  EXPECT_NE(output.find("CONTROL selected=1 count=8"), std::string::npos) << output;
}

}  // namespace
