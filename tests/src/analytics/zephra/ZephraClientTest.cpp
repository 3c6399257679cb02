#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/ZephraClientFixture.h"
#include "support/ZephraFieldReader.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "testsupport/LogCapture.h"

namespace {

using plat::Value;
using zephratest::at;
using zephratest::kNow;
using zephratest::readReport;
using zephratest::ReadReport;

class ZephraClient : public zephratest::ZephraClientFixture {
 protected:
  static void post(const char* name) { plat::NotificationCenter::defaultCenter().post(name); }

  std::vector<ReadReport> reports() {
    drain();
    std::vector<ReadReport> read;
    for (const auto& report : uploads_->reports()) read.push_back(readReport(report));
    return read;
  }
};

// A session paused at 2 s and back after the continue time (10 s) resumes;
// a moment later the old one is archived and a new one carries the events
// logged while coming back.
TEST_F(ZephraClient, APauseResumesUpToTheContinueTimeAndStartsANewSessionAfterIt) {
  const struct {
    double pause;
    bool resumes;
  } cases[] = {{10.000, true}, {10.001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    Zephra::shutdown();
    zephratest::setNow(kNow);
    Zephra::startSession(kKey);
    Zephra::logEvent(Value("before"));
    // The queue reads the clock when it gets to the work: each step is done
    // before the clock moves on.
    drain();
    zephratest::setNow(at(2));
    post(plat::UIApplicationWillResignActiveNotification);
    drain();
    zephratest::setNow(at(2 + c.pause));
    post(plat::UIApplicationWillEnterForegroundNotification);
    Zephra::logEvent(Value("carried"));
    post(plat::UIApplicationDidBecomeActiveNotification);
    drain();
    zephratest::setNow(at(20));
    post(plat::UIApplicationWillResignActiveNotification);

    const auto sent = reports();
    const size_t first = sent.size() - (c.resumes ? 3 : 4);
    ASSERT_EQ(sent[first].sessions.size(), 0u);  // nothing stored at the start
    // The pause reported the session as it was then.
    ASSERT_EQ(sent[first + 1].sessions.size(), 1u);
    EXPECT_EQ(sent[first + 1].sessions[0].startTime, kNow);
    EXPECT_EQ(sent[first + 1].sessions[0].eventNames(), std::vector<std::string>{"before"});
    if (c.resumes) {
      // The same session goes again at the next finish, with what came later.
      const auto& again = sent[first + 2].sessions.at(0);
      EXPECT_EQ(again.startTime, kNow);
      EXPECT_EQ(again.eventNames(), (std::vector<std::string>{"before", "carried"}));
      EXPECT_EQ(again.totalPauseMillis, 10000);
      EXPECT_EQ(again.sessionLength, 20000);
    } else {
      // The archived session is reported without the new one ...
      const auto& archived = sent[first + 2];
      ASSERT_EQ(archived.sessions.size(), 1u);
      EXPECT_EQ(archived.sessions[0].startTime, kNow);
      EXPECT_EQ(archived.sessions[0].eventNames(), std::vector<std::string>{"before"});
      EXPECT_EQ(archived.sessionStart, at(12.001));
      // ... which carries the event logged on the way back.
      const auto& next = sent[first + 3].sessions.at(0);
      EXPECT_EQ(next.startTime, at(12.001));
      EXPECT_EQ(next.eventNames(), std::vector<std::string>{"carried"});
      EXPECT_EQ(next.totalPauseMillis, 0);
    }
  }
}

TEST_F(ZephraClient, RefusedCallsSayWhyAndChangeNothing) {
  ZephraUtil::setLogLevel(2);
  Zephra::startSession(kKey);
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"number as event name", [] { Zephra::logEvent(Value(7)); },
       "Zephra: Event not logged -- eventName must be of NSString type."},
      {"nil as event name", [] { Zephra::logEventTimed(Value(), true); },
       "Zephra: Event not logged -- eventName must be of NSString type."},
      {"nil as timed event's name", [] { Zephra::endTimedEvent(Value(), Value()); },
       "Zephra: Event not logged -- eventName must be of NSString type."},
      {"number as error id", [] { Zephra::logError(Value(1), Value("m"), static_cast<const plat::Error*>(nullptr)); },
       "Zephra: Error not logged -- errorId must be of NSString type."},
      {"nil as gender", [] { Zephra::setGender(Value()); },
       "Zephra: setGender failed -- gender must be of NSString type."},
      {"version after start", [] { Zephra::setAppVersion("9.9"); },
       "Zephra: Please call setAppVersion before startSession."},
      {"second start", [] { Zephra::startSession("OTHERKEY000000000000"); },
       "Zephra: startSession has been called already. It should only be called once. Returning."},
  };
  const std::string version = ZephraGlobalVariableStorage::sharedInstance().appVersion();
  for (const auto& c : cases) {
    testsupport::LogCapture log("Zephra: ");
    c.call();
    drain();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << c.what;
  }
  ZephraUtil::setLogLevel(1);
  ZephraSession::currentSession()->withSession([](ZephraSession* s) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->eventCounts().empty());
    EXPECT_TRUE(s->errors().empty());
    EXPECT_EQ(s->gender(), -1);
  });
  EXPECT_EQ(ZephraGlobalVariableStorage::sharedInstance().appVersion(), version);
  EXPECT_EQ(ZephraGlobalVariableStorage::sharedInstance().apiKey(), kKey);
}

TEST_F(ZephraClient, PageViewsCloserThanTheSpacingCountOnce) {
  const struct {
    double apart;
    int32_t counted;
  } cases[] = {{0.3, 1}, {0.31, 2}};
  for (const auto& c : cases) {
    Zephra::shutdown();
    zephratest::setNow(kNow);
    Zephra::startSession(kKey);
    Zephra::logPageView();
    drain();
    zephratest::setNow(at(c.apart));
    Zephra::logPageView();
    EXPECT_EQ(ZephraSession::currentSession()->pageViewCount(), c.counted) << c.apart;
  }
}

TEST_F(ZephraClient, AgesOutsideOneTo150AreIgnored) {
  Zephra::startSession(kKey);
  const struct {
    int32_t age;
    bool kept;
  } cases[] = {{0, false}, {-1, false}, {151, false}, {150, true}, {1, true}};  // refusals first: a kept age stays
  for (const auto& c : cases) {
    Zephra::setAge(c.age);
    const auto age = ZephraSession::currentSession()->age();
    EXPECT_EQ(age.has_value(), c.kept) << c.age;
    if (!age) continue;
    // 1 January of the birth year, local time: 2026 is the year of kNow.
    const time_t seconds = std::chrono::system_clock::to_time_t(*age);
    struct tm local {};
    localtime_r(&seconds, &local);
    EXPECT_EQ(local.tm_year + 1900, 2026 - c.age);
    EXPECT_EQ(local.tm_yday, 0);
    EXPECT_EQ(local.tm_hour, 0);
  }
}

TEST_F(ZephraClient, OptingOutSendsOneLastReportThenNone) {
  Zephra::startSession(kKey);
  Zephra::logEvent(Value("last"));
  drain();  // the start's own report is out first
  Zephra::setZephraOptOut(true);
  Zephra::setZephraOptOut(true);  // already out: no second report
  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].sessions.size(), 1u);
  EXPECT_EQ(sent[1].sessions[0].eventNames(), std::vector<std::string>{"last"});
  EXPECT_TRUE(Zephra::hasUserOptedOut());

  // Opted out with no last report pending: the stored list is emptied and
  // the sender gets nothing.
  ZephraSession::currentSession()->withSession([](ZephraSession* s) {
    ZephraSession::addToSavedSessions(*s);
    s->sendSessionsToServerForCreateSession();
  });
  Zephra::applicationDidBecomeActive();
  post(plat::UIApplicationWillResignActiveNotification);
  EXPECT_EQ(reports().size(), 2u);
  ZephraSession::currentSession()->withSession([](ZephraSession*) {
    EXPECT_TRUE(ZephraSession::savedSessions().empty());
  });
}

TEST_F(ZephraClient, TerminationEndsAndStoresTheSessionBeforeTheNotificationReturns) {
  Zephra::setSessionReportsOnCloseEnabled(false);
  Zephra::startSession(kKey);
  Zephra::logEvent(Value("tune"));
  drain();
  zephratest::setNow(at(5));
  // No drain: the handler itself waits for the queue.
  post(plat::UIApplicationWillTerminateNotification);
  const auto stored = ZephraSession::savedSessions();
  ASSERT_EQ(stored.size(), 1u);
  const auto session = zephratest::readSessionBlock(stored[0]);
  EXPECT_EQ(session.eventNames(), std::vector<std::string>{"tune"});
  EXPECT_EQ(session.sessionLength, 5000);
  EXPECT_FALSE(std::filesystem::exists(ZephraSession::currentSessionFilePath()));
}

}  // namespace
