/*
 * Follows app events from logging to what the test server receives, and to the events file that
 * carries them over a restart. The fixture's two handlers note the order of requests and the
 * content of the posts, while an observer gathers the reported problems; these lists share one
 * mutex. A typical test logs events, flushes or posts an application notification, turns the main
 * loop until a post or a log line shows the outcome, and then looks at the lists and the session's
 * event state. That state is process-wide, so the fixture resets it around a test, and a reset in
 * mid-test plays the part of a new launch.
 */
#include "plaza/core/PZAppEvents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAppEventsState.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/SpawnedProgram.h"

namespace {

using testsupport::GraphCall;
using testsupport::Reply;
using testsupport::runMainLoopUntil;

// What the server read from one activities POST.
struct Post {
  std::string event;
  // Empty when the form had no such field, which is not the same as a count of "0".
  std::optional<std::string> numSkipped;
  std::string accessToken;
  plat::Value events;  // the decoded file part
};

class PZAppEventsTest : public plazatest::PlazaLoadFixture {
 protected:
  // The base fixture comes first, since the handlers below need its server.
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    PZGraphRequestStarter::setShared(PZGraphRequestStarter::requestConnectionStarter());
    // Tests wait for lines such as "Flush Result" in the log, so app event logging has to be on
    // before anything is flushed.
    PZSettings::setLoggingBehavior(std::set<std::string>{"app_events"});
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
    // Reads settingsReply when the request arrives, not now, so a test can still change the answer
    // as long as nothing has asked for the settings.
    server.handleGraph("/123", [this](const GraphCall&) {
      std::lock_guard lock(mutex);
      order.push_back("settings");
      return Reply(200, settingsReply, "application/json");
    });
    server.handleGraph("/123/activities", [this](const GraphCall& call) {
      std::lock_guard lock(mutex);
      order.push_back("activities");
      Post post;
      post.event = call.form.count("event") ? call.form.at("event") : "";
      if (call.form.count("num_skipped_events")) post.numSkipped = call.form.at("num_skipped_events");
      if (call.form.count("access_token")) post.accessToken = call.form.at("access_token");
      // The token may come in the form or in the query; if both have one, the query's is kept.
      if (call.query.count("access_token")) post.accessToken = call.query.at("access_token");
      if (call.files.count("custom_events_file")) post.events = plat::parseJson(call.files.at("custom_events_file").content);
      posts.push_back(post);
      return Reply(200, R"({"success":true})", "application/json");
    });
    // The returned token is kept because TearDown needs it to remove the observer.
    results = plat::NotificationCenter::defaultCenter().addObserverForName(
        PZAppEventsLoggingResultNotification(), nullptr, [this](const plat::Notification& n) {
          std::lock_guard lock(mutex);
          reports.push_back(n.userInfo[PZAppEventsReasonKey()].stringOr(""));
        });
  }
  void TearDown() override {
    // Goes first because the observer holds this fixture; a notification after its end would write
    // to a dead object.
    plat::NotificationCenter::defaultCenter().removeObserver(results);
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
    PZSettings::setLoggingBehavior(std::nullopt);
    PlazaLoadFixture::TearDown();
  }

  // Takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it already.
  // That is why the tests lock only after their waiting is over.
  size_t postCount() {
    std::lock_guard lock(mutex);
    return posts.size();
  }
  // Looks through everything logged since the last log.clear(). A test that waits for the same
  // text twice must clear in between, or the old line ends the second wait at once.
  bool logged(const std::string& text) {
    for (const std::string& line : log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mutex;
  // Not guarded, so it has to be set before the first request goes out.
  std::string settingsReply = R"({"supports_attribution":false,"supports_implicit_sdk_logging":true})";
  std::vector<std::string> order;  // guarded by mutex
  std::vector<Post> posts;         // guarded by mutex
  std::vector<std::string> reports;  // guarded by mutex
  plat::NotificationCenter::Token results;
};

TEST_F(PZAppEventsTest, NamesKeysAndValuesAreCheckedAndEveryProblemReported) {
  const std::string forty(40, 'a');
  struct Case {
    std::string name;
    plat::Value parameters;
    size_t reports;
  };
  // The length limit is 40: forty characters pass and one more is reported. A leading hyphen and
  // an empty name fail, while a leading underscore is fine. Text and numbers are accepted as
  // values and a date is not. The bad name with a bad key gives 2 reports, so checking does not
  // stop at the first problem.
  const std::vector<Case> cases = {
      {forty, {}, 0},
      {forty + "a", {}, 1},
      {"_Tuned 440-Hz", {}, 0},
      {"-leading", {}, 1},
      {"", {}, 1},
      {"ok", plat::Value::Dictionary{{"when", plat::Value(PZUtility::currentDate())}}, 1},
      {"bad name!", plat::Value::Dictionary{{"bad key!", plat::Value("v")}}, 2},
      {"ok", plat::Value::Dictionary{{"note", plat::Value("A4")}, {"cents", plat::Value(-3.5)}}, 0},
  };
  // Keeps automatic flushes from moving events out while they are being counted.
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock ends with this block because logEvent() brings the observer into play, which
      // takes the same mutex.
      std::lock_guard lock(mutex);
      reports.clear();
    }
    const size_t before = state->getAccumulatedEventCount();
    PZAppEvents::logEvent(c.name, c.parameters);
    std::lock_guard lock(mutex);
    // Looked at right after the call without turning the main loop, so the reports must arrive
    // before logEvent() returns.
    EXPECT_EQ(reports.size(), c.reports);
    // One problem is enough to refuse the whole event: the count rises by 1 with no reports and
    // stays put otherwise.
    EXPECT_EQ(state->getAccumulatedEventCount(), before + (c.reports == 0 ? 1 : 0));
  }
  PZAppEvents::logEvent(forty + "b");
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports.back(),
            std::string("Invalid identifier: '") + forty + "b'.  Must be between 1 and 40 characters, and must be contain only "
            "alphanumerics, _, - or spaces, starting with alphanumeric or _.");
}

TEST_F(PZAppEventsTest, TheSettingsComeFirstAndTheBatchCarriesTheEventsAndTheSkippedCount) {
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  PZSettings::setAppVersion("2.1");
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  // One more than the 1000 events the buffer takes, so the last is dropped and counted as skipped.
  // The values start at 440.0, which lets the first event be recognised in the batch.
  for (int i = 0; i < 1001; ++i) PZAppEvents::logEvent("tuned", 440.0 + i, plat::Value::Dictionary{{"note", plat::Value("A")}});
  PZAppEvents::flush();
  EXPECT_EQ(state->numSkippedEventsDueToFullBuffer(), 1u);
  PZAppEvents::flush();  // waits for the settings, then finds the batch in flight
  // The post is counted while the server is still answering, so the wait also covers the end of
  // the request on this side; the state checked below is not settled before that.
  ASSERT_TRUE(runMainLoopUntil([&] { return postCount() == 1 && !state->requestInFlight(); }));
  EXPECT_TRUE(state->inFlightEvents().empty());
  // The skipped count went out with the batch and starts again from zero after the success.
  EXPECT_EQ(state->numSkippedEventsDueToFullBuffer(), 0u);
  std::lock_guard lock(mutex);
  // One settings request and one batch, although flush() was called twice.
  EXPECT_EQ(order, (std::vector<std::string>{"settings", "activities"}));
  const Post& post = posts.at(0);
  EXPECT_EQ(post.event, "CUSTOM_APP_EVENTS");
  EXPECT_EQ(post.numSkipped, "1");
  // With no user session the token is the app ID and the client token joined by a bar.
  EXPECT_EQ(post.accessToken, "123|CT");
  ASSERT_EQ(post.events.size(), 1000u);
  EXPECT_EQ(post.events[0]["_eventName"], plat::Value("tuned"));
  EXPECT_EQ(post.events[0]["_valueToSum"].realValue(), 440.0);
  EXPECT_EQ(post.events[0]["note"], plat::Value("A"));
  EXPECT_EQ(post.events[0]["_appVersion"], plat::Value("2.1"));
  // Milliseconds brought down to the seconds used in _logTime; the margin of 60 allows for the
  // time the test itself takes.
  const int64_t now = static_cast<int64_t>(PZUtility::currentTimeInMilliseconds() / 1000);
  EXPECT_NEAR(post.events[0]["_logTime"].integerValue(), now, 60) << plat::toJson(post.events[0]);
  EXPECT_TRUE(logged("events due to 'Explicit'"));
}

TEST_F(PZAppEventsTest, FlushReasonsFollowTheCountTheSessionAndTheBehaviour) {
  // Explicit only: the 101st event sends nothing, the explicit flush does.
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  // The same count that triggers a flush under the automatic behaviour further down, so the
  // missing threshold line shows that explicit mode really holds it back.
  for (int i = 0; i < 101; ++i) PZAppEvents::logEvent("played");
  PZAppEvents::flush();
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result"); }));
  EXPECT_TRUE(logged("101 events due to 'Explicit'"));
  EXPECT_FALSE(logged("EventCountThreshold"));

  // Automatic: the 101st sends.
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorAuto);
  // Without this the first half's "Flush Result" would satisfy the next wait at once.
  log.clear();
  for (int i = 0; i < 101; ++i) PZAppEvents::logEvent("played");
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result"); }));
  // The event that crosses the threshold is part of the batch: 101 are sent, not 100.
  EXPECT_TRUE(logged("101 events due to 'EventCountThreshold'"));

  // Another session: the last one is flushed.
  log.clear();
  const auto a = openSessionWithToken("TOKEN-A");
  const auto b = openSessionWithToken("TOKEN-B");
  PZAppEvents::logEvent("tuned", std::nullopt, {}, a);
  // Logging for b is what sends a's event. The batch holds 1 event and bears TOKEN-A; b's own
  // event is left waiting.
  PZAppEvents::logEvent("tuned", std::nullopt, {}, b);
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result"); }));
  EXPECT_TRUE(logged("1 events due to 'SessionChange'"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts.back().accessToken, "TOKEN-A");
  EXPECT_EQ(order.front(), "settings");
  // The settings are fetched once and serve the later flushes too.
  EXPECT_EQ(std::count(order.begin(), order.end(), "settings"), 1);
  // A number that stands for no reason still gets a text.
  EXPECT_EQ(PZAppEvents::flushReasonToString(6), "Unknown");
}

TEST_F(PZAppEventsTest, RefusedImplicitEventsSendNothing) {
  // Changed before the first flush, because the answer is not asked for again later.
  settingsReply = R"({"supports_implicit_sdk_logging":false})";
  // Kept for now: until the settings are known, nobody can tell whether implicit events are
  // wanted.
  PZAppEvents::logImplicitEvent("pz_login_start", std::nullopt, {}, nullptr);
  PZAppEvents::flush();
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flushing skipped - no events after removing implicitly logged ones."); }));
  EXPECT_TRUE(PZAppEvents::haveFetchedAppSettingsForTesting());
  // From now on implicit events are not even kept.
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  // The refusal is known by now, so this one is dropped at the call and the accumulated count
  // stays 0.
  PZAppEvents::logImplicitEvent("pz_login_start", std::nullopt, {}, nullptr);
  EXPECT_EQ(state->getAccumulatedEventCount(), 0u);
  // The first event had already moved to the batch when the refusal arrived. It stays there, but
  // nothing is posted for it.
  EXPECT_EQ(state->inFlightEvents().size(), 1u);
  EXPECT_EQ(postCount(), 0u);
}

TEST_F(PZAppEventsTest, AServerErrorDropsTheBatchOtherFailuresKeepIt) {
  struct Case {
    testsupport::Trouble trouble;
    size_t keptEvents;
  };
  // Status 400 means the server refused the batch, and sending it again would not help, so nothing
  // is kept. A 503 or a cut connection says nothing against the events, so both stay for another
  // try.
  const std::vector<Case> cases = {
      {testsupport::Trouble{.status = 400}, 0},
      {testsupport::Trouble{.status = 503}, 2},
      {testsupport::Trouble{.closeAfter = 0}, 2},
  };
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trouble.status);
    // Starts from nothing; the 2 events kept after the 503 would otherwise make the next case end
    // with 4.
    state->clearInFlightAndStats();
    log.clear();
    PZAppEvents::logEvent("tuned");
    PZAppEvents::logEvent("tuned");
    server.setTrouble("/123/activities", c.trouble);
    PZAppEvents::flush();
    ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result"); }));
    EXPECT_EQ(state->inFlightEvents().size(), c.keptEvents);
    EXPECT_FALSE(state->requestInFlight());
  }
  // The kept batch goes with the next flush.
  log.clear();
  // No new event is logged, so the 2 in this batch are those left by the cut connection.
  PZAppEvents::flush();
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result : Success"); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts.back().events.size(), 2u);
  // Of the three failures the refusal alone is reported; for the other two the events are not
  // lost.
  EXPECT_EQ(reports.size(), 1u) << "the refused batch is reported";
}

TEST_F(PZAppEventsTest, UnsentEventsSurviveARestartAndAreMergedWithTheFirstEvent) {
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  // Text beyond ASCII, to show that it comes through the file and the post unchanged.
  PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"instrument", plat::Value("Viola d’amore")}});
  PZAppEvents::logEvent("tuned");
  PZAppEvents::logImplicitEvent("pz_login_start", std::nullopt, {}, nullptr);
  // Leaving the active state is what writes the events to the file.
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  // Once written they leave memory, or the next launch and this one could both send them.
  EXPECT_TRUE(state->inFlightEvents().empty());
  std::ifstream in(PZAppEvents::persistenceFilePath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const plat::Value written = plat::parseJson(text);
  ASSERT_EQ(written["events"].size(), 3u) << text;
  EXPECT_EQ(written["events"][0]["event"]["instrument"], plat::Value("Viola d’amore"));
  // The implicit mark is saved with the record, so the distinction is not lost on the way to the
  // next launch.
  EXPECT_EQ(written["events"][2]["isImplicit"], plat::Value(true));
  EXPECT_EQ(std::filesystem::path(PZAppEvents::persistenceFilePath()).filename(),
            "invalid-plaza-sdk-AppEventsPersistedEvents.json");

  // A new launch: the first event merges the file and sends.
  PZAppEvents::resetForTesting();
  // With the memory of events and session gone, the file is the one place the three old events can
  // come from.
  PZSession::resetActiveSessionForTesting();
  // No flush() is called: finding saved events is itself a reason to send.
  PZAppEvents::logEvent("opened");
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result : Success"); }));
  EXPECT_TRUE(logged("due to 'PersistedEvents'"));
  // The file goes once it has been merged; left in place, its events would be merged again at a
  // later launch.
  EXPECT_FALSE(std::filesystem::exists(PZAppEvents::persistenceFilePath()));
  std::lock_guard lock(mutex);
  // 3 saved events plus the new one. The saved ones come first, so "opened" is at index 3.
  ASSERT_EQ(posts.at(0).events.size(), 4u);
  EXPECT_EQ(posts[0].events[0]["instrument"], plat::Value("Viola d’amore"));
  EXPECT_EQ(posts[0].events[3]["_eventName"], plat::Value("opened"));
}

TEST_F(PZAppEventsTest, EachPersistAddsToTheEventsFileNoneIsLost) {
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  for (const char* note : {"E", "A", "D"}) {
    PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"note", plat::Value(note)}});
  }
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
  // Logged after the first write. The second write must add to the file, since replacing its
  // content would lose E, A and D.
  PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"note", plat::Value("G")}});
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillTerminateNotification);

  std::ifstream in(PZAppEvents::persistenceFilePath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const plat::Value written = plat::parseJson(text);
  ASSERT_EQ(written["events"].size(), 4u) << text;
  for (size_t i = 0; i < 4; ++i) {
    // Picks the expected letter by position, so index 3 must be G: the order holds across both
    // writes.
    EXPECT_EQ(written["events"][i]["event"]["note"], plat::Value(std::string(1, "EADG"[i]))) << text;
  }
}

// Run as a child by the next test, in its home: three events, one of them
// with text beyond ASCII, then the program resigns active.
TEST(PZAppEventsChild, RecordsThreeEventsAndResigns) {
  // Keeps an ordinary run from writing these events into its own home; the parent sets the
  // variable.
  if (!std::getenv("ZELVO_PZ_APPEVENTS_CHILD")) GTEST_SKIP() << "run by EventsWrittenByOneProcessAreSentByTheNext";
  // There is no fixture behind this test, so it sets up the app itself, with the same app ID and
  // client token that the parent's requests use.
  PZSettings::setShouldAutoPublishInstall(false);
  PZSettings::setDefaultAppID("123");
  PZSettings::setClientToken("CT");
  // Nothing is to be sent from here; the events have to be left for the file.
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"note", plat::Value("Fa♯ – grave")}});
  PZAppEvents::logEvent("tuned", 3.0);
  PZAppEvents::logEvent("tuned");
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
  // Lets the parent check that both processes mean the same file.
  std::cout << "CHILD " << PZAppEvents::persistenceFilePath() << "\n" << std::flush;
}

TEST_F(PZAppEventsTest, EventsWrittenByOneProcessAreSentByTheNext) {
  // The shared home is what brings the child's file to the place where this process looks for it.
  auto child = testsupport::spawnProgram("/proc/self/exe", {"--gtest_filter=PZAppEventsChild.RecordsThreeEventsAndResigns"},
                                         {"ZELVO_PZ_APPEVENTS_CHILD=1", std::string("ZELVO_HOME=") + plat::homeDirectory(),
                                          std::string("ZELVO_RESOURCES=") + (dir / "bundle")});
  ASSERT_NE(child.pid, 0);
  // The child must be through before the file is examined, as it writes the file near its end.
  const std::string output = testsupport::readAll(child.out);
  testsupport::finishProgram(child, false);
  ASSERT_NE(output.find(std::string("CHILD ") + PZAppEvents::persistenceFilePath()), std::string::npos) << output;
  ASSERT_TRUE(std::filesystem::exists(PZAppEvents::persistenceFilePath()));

  // The first event in this process picks up the file, with no launch step in between.
  PZAppEvents::logEvent("opened");
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result : Success"); }));
  // The child's 3 events and this one.
  EXPECT_TRUE(logged("4 events due to 'PersistedEvents'"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(posts.at(0).events.size(), 4u);
  EXPECT_EQ(posts[0].events[0]["note"], plat::Value("Fa♯ – grave"));
  EXPECT_EQ(posts[0].events[1]["_valueToSum"].realValue(), 3.0);
  EXPECT_EQ(posts[0].events[3]["_eventName"], plat::Value("opened"));
}

TEST_F(PZAppEventsTest, AFailedWriteKeepsTheEventsInMemory) {
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  // A directory where the file belongs: the write cannot replace it.
  std::filesystem::create_directories(PZAppEvents::persistenceFilePath() + "/occupied");
  // The text has characters beyond ASCII, so the later post also shows that the failed write left
  // it unharmed.
  PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"note", plat::Value("Ré♯")}});
  PZAppEvents::applicationMovingFromActiveState();
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();
  // After the failed write the event waits as in flight, although no request is running, and so
  // goes with the next batch.
  ASSERT_EQ(state->inFlightEvents().size(), 1u);
  EXPECT_TRUE(logged("PZAppEvents Persist: Writing failed"));
  // Takes the obstacle away before sending, so what follows no longer meets it.
  std::filesystem::remove_all(PZAppEvents::persistenceFilePath());
  PZAppEvents::flush();
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Flush Result : Success"); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts.at(0).events[0]["note"], plat::Value("Ré♯"));
}

TEST_F(PZAppEventsTest, AnEventsFileGivesItsWellFormedRecordsOrNothing) {
  struct Case {
    const char* bytes;
    // Empty when the bytes do not decode, which is different from a file that decodes with 0
    // records.
    std::optional<size_t> records;
    uint64_t skipped;
  };
  // Bad entries are left out singly: of three records in the second case one survives, and its
  // skipped count of -4 becomes 0. A member "events" of the wrong kind still decodes, with no
  // records. A list at the top or text that breaks off gives nothing.
  const Case cases[] = {
      {R"({"numSkipped":2,"events":[{"event":{"_eventName":"a"},"isImplicit":false}]})", 1, 2},
      {R"({"numSkipped":-4,"events":[{"event":"x","isImplicit":false},{"event":{}},{"event":{},"isImplicit":1}]})", 1, 0},
      {R"({"events":{}})", 0, 0},
      {"[1,2]", std::nullopt, 0},
      {"{\"events\":[", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto decoded = PZAppEvents::decodePersistedEvents(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.records.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->records.size(), *c.records);
    EXPECT_EQ(decoded->numSkipped, c.skipped);
  }
  // A file that does not decode stays; the event still records.
  std::ofstream(PZAppEvents::persistenceFilePath()) << "{broken";
  // Keeps the event in memory, where the last line counts it.
  PZAppEvents::setFlushBehavior(PZAppEventsFlushBehaviorExplicitOnly);
  PZAppEvents::logEvent("tuned");
  // Unreadable saved events are neither deleted nor allowed to block new ones.
  EXPECT_TRUE(std::filesystem::exists(PZAppEvents::persistenceFilePath()));
  EXPECT_EQ(PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState()->getAccumulatedEventCount(), 1u);
}

TEST_F(PZAppEventsTest, TheCustomAudienceRequestNeedsADeviceIdWithoutAUserToken) {
  EXPECT_FALSE(PZRequest::requestForCustomAudienceThirdPartyID(nullptr)) << "no device id here";
  // Stands in for the device and supplies an ID; the same call that failed above now gives a
  // request.
  PZUtility::setAttributionIDProvider([] { return std::optional<std::string>("attr-9"); });
  auto request = PZRequest::requestForCustomAudienceThirdPartyID(nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->graphPath(), "123/custom_audience_third_party_id");
  EXPECT_EQ(std::get<plat::Value>(request->parameters().at("udid")), plat::Value("attr-9"));
  // A user token identifies the person already, so no device ID is added.
  auto withUser = PZRequest::requestForCustomAudienceThirdPartyID(openSessionWithToken("TOKEN-U"));
  ASSERT_TRUE(withUser);
  EXPECT_TRUE(withUser->parameters().empty());
  // The provider still has an ID, but with event usage limited it is not used, and without a user
  // nothing remains to ask with.
  PZAppEvents::setLimitEventUsage(true);
  EXPECT_FALSE(PZRequest::requestForCustomAudienceThirdPartyID(nullptr));
  // Both settings outlive this test's objects, so they are put back for the tests that follow.
  PZAppEvents::setLimitEventUsage(false);
  PZUtility::setAttributionIDProvider(nullptr);
}

}  // namespace
