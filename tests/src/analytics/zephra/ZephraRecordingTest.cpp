/*
 * Drives sessions, events and errors directly and checks what they keep: the caps on recording,
 * the merging of parameters, the ends of timed events, the events held back during a pause, the
 * texts of errors and the round trip through archives. A session keeps both a count per event name
 * and a log of single events, and the tests read the two separately. Times come from a clock set
 * by hand, so the order of setNow, the pause, resume and end times and the recording calls decides
 * each result.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/ZephraFixture.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraSession.h"

namespace {

using Data = plat::Value::Data;
using plat::Value;
using zephratest::at;

class ZephraRecording : public zephratest::ZephraFixture {};

// Counts the saves the recording asks for.
class CountingSession : public ZephraSession {
 public:
  int saves = 0;

 protected:
  // Replaces the real save, so the cases can count saves without writing a file.
  void saveToDisk() override { ++saves; }
};

Value::Dictionary parameters(int count) {
  Value::Dictionary p;
  for (int i = 0; i < count; ++i) p["k" + std::to_string(i)] = Value(i);
  return p;
}

TEST_F(ZephraRecording, CapsOnNamesEventsParametersAndErrors) {
  // `names` counts distinct names and `logged` single entries, so the two part when a name
  // repeats. `complete` turns false when an event is refused or goes unlogged; errors past their
  // cap leave it true.
  const struct {
    const char* what;
    std::function<void(ZephraSession&)> record;
    size_t names;
    size_t logged;
    bool complete;
    int32_t totalErrors;
    size_t keptErrors;
  } cases[] = {
      {"names differ in case", [](ZephraSession& s) { s.recordEvent("Tune", {}), s.recordEvent("tune", {}); }, 2, 2,
       true, 0, 0},
      {"101st name dropped, known names still counted",
       [](ZephraSession& s) {
         // 0 to 100 makes 101 names, and n100 is the one dropped. The second n0 is still logged,
         // which gives 100 names and 100 + 1 = 101 entries.
         for (int i = 0; i <= 100; ++i) s.recordEvent("n" + std::to_string(i), {});
         s.recordEvent("n0", {});
       },
       100, 101, false, 0, 0},
      {"1001st event counted, not logged",
       [](ZephraSession& s) {
         for (int i = 0; i < 1001; ++i) s.recordEvent("e", {});
       },
       1, 1000, false, 0, 0},
      {"empty name refused", [](ZephraSession& s) { s.recordEvent("", {}); }, 0, 0, false, 0, 0},
      {"10 parameters taken", [](ZephraSession& s) { s.recordEvent("e", parameters(10)); }, 1, 1, true, 0, 0},
      {"11 parameters refused", [](ZephraSession& s) { s.recordEvent("e", parameters(11)); }, 0, 0, false, 0, 0},
      {"logging off: counted only",
       [](ZephraSession& s) {
         // The setting lives in a shared instance, not in the session, so it must be switched on
         // again before the next row.
         ZephraGlobalVariableStorage::sharedInstance().setEventLoggingEnabled(false);
         s.recordEvent("e", {});
         ZephraGlobalVariableStorage::sharedInstance().setEventLoggingEnabled(true);
       },
       1, 0, false, 0, 0},
      {"11th error counted, 10 kept",
       [](ZephraSession& s) {
         for (int i = 0; i < 11; ++i) s.recordError("id", "m", "text", 2, std::nullopt);
       },
       0, 0, true, 11, 10},
  };
  for (const auto& c : cases) {
    CountingSession session;
    c.record(session);
    EXPECT_EQ(session.eventCounts().size(), c.names) << c.what;
    EXPECT_EQ(session.eventLog().size(), c.logged) << c.what;
    EXPECT_EQ(session.eventLogComplete(), c.complete) << c.what;
    EXPECT_EQ(session.totalErrorCount(), c.totalErrors) << c.what;
    EXPECT_EQ(session.errors().size(), c.keptErrors) << c.what;
    EXPECT_EQ(session.saves, c.totalErrors) << c.what;  // every error saves, kept or not
    if (c.names == 100) {
      EXPECT_EQ(session.eventCounts().at("n0"), 2) << c.what;
    }
  }
}

TEST_F(ZephraRecording, ParameterMerges) {
  ZephraEvent event("e", true, parameters(9));
  event.updateParameters({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}});
  EXPECT_EQ(event.parameters(), parameters(9));  // 12 would be too many: unchanged
  // k0 exists already and the date does not count towards the limit, so 9 + 1 = 10 fits. With the
  // date it would be 11, and the whole merge would be refused like the one above.
  event.updateParameters({{"k0", Value("new")}, {"when", Value(zephratest::kNow)}, {"n", Value(1.5)}});
  EXPECT_EQ(event.parameters().size(), 10u);  // the date is dropped, k0 replaced, n added
  EXPECT_EQ(event.parameters().at("k0"), Value("new"));
  EXPECT_FALSE(event.parameters().contains("when"));
}

TEST_F(ZephraRecording, TimedEventsEndOnceAndFinishesMoveAutomaticEnds) {
  ZephraSession session;
  session.recordEvent("open", {}, true);
  session.recordEvent("mine", {}, true);
  zephratest::setNow(at(2));
  session.endTimedEvent("mine", {{"result", Value("ok")}});
  zephratest::setNow(at(3));
  session.endTimedEvent("mine", {});  // none open any more: nothing changes
  const auto& mine = session.eventLog()[1];
  EXPECT_EQ(mine->ended(), at(2));
  EXPECT_EQ(mine->duration(), 2000);
  EXPECT_EQ(mine->parameters().at("result"), Value("ok"));

  // The clock still stands at at(3), so the ends checked below come from the session's end time.
  // The automatic mark decides what may move: `open` goes from at(5) to at(9), while `mine`, ended
  // by its caller, keeps at(2).
  session.setEndTime(at(5));  // a pause ends the open event ...
  session.endTimedEvents();
  session.setEndTime(at(9));  // ... and a later finish moves its end
  session.endTimedEvents();
  const auto& open = session.eventLog()[0];
  EXPECT_EQ(open->ended(), at(9));
  EXPECT_TRUE(open->automaticallyEnded());
  EXPECT_EQ(mine->ended(), at(2));  // the caller's end stays
  EXPECT_FALSE(mine->automaticallyEnded());
}

TEST_F(ZephraRecording, PendingEventsMergeOnResumeAndOnlyValidOnesBeforeANewSession) {
  ZephraSession session;
  // While a pause time is set, events go to the pending log and not to the event log.
  session.setPauseTime(zephratest::kNow);
  session.recordEvent("early", {});
  zephratest::setNow(at(10));
  session.recordEvent("late", {});
  EXPECT_TRUE(session.eventLog().empty());
  ASSERT_EQ(session.pendingEventLog().size(), 2u);

  session.mergeValidPendingEventLog();  // no resume time: none moves
  EXPECT_EQ(session.pendingEventLog().size(), 2u);
  // The resume time is the limit: `early` was recorded before at(5) and moves, `late` was recorded
  // at at(10) and stays pending.
  session.setResumeTime(at(5));
  session.mergeValidPendingEventLog();
  ASSERT_EQ(session.eventLog().size(), 1u);
  EXPECT_EQ(session.eventLog()[0]->name(), "early");
  ASSERT_EQ(session.pendingEventLog().size(), 1u);
  EXPECT_EQ(session.pendingEventLog()[0]->name(), "late");

  session.setPauseTime(std::nullopt);
  // Takes what is left whatever its time, so `late` moves although it came after the resume time.
  session.mergePendingEventLog();
  EXPECT_TRUE(session.pendingEventLog().empty());
  EXPECT_EQ(session.eventLog().size(), 2u);
  EXPECT_EQ(session.eventCounts().at("late"), 1);
}

TEST_F(ZephraRecording, ErrorsTextsTypesAndLiveReports) {
  ZephraSession session;
  const ZephraException exception("Bad", "it broke");
  const plat::Error error("domain", 7, Value::Dictionary{{"NSLocalizedDescription", Value("desc")},
                                                          {"NSLocalizedFailureReason", Value("why")}});
  session.recordError("x", "m", &exception, Data{1});
  // The cast picks the exception overload, since a bare nullptr would not say which pointer type
  // is meant. A null exception is recorded with the text "nil".
  session.recordError("y", "m", static_cast<const std::exception*>(nullptr), std::nullopt);
  // The flag counts at the moment of recording: the third error keeps its data, but the data
  // dropped from the first does not come back.
  session.setCrashReportingEnabled(true);
  session.recordError("z", "m", &error, Data{1});
  const auto& errors = session.errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].exceptionString(), "Bad: it broke");
  EXPECT_EQ(errors[0].errorType(), 2);
  EXPECT_TRUE(errors[0].reportData().empty());  // crash reporting was off
  EXPECT_EQ(errors[1].exceptionString(), "nil");
  EXPECT_EQ(errors[2].exceptionString(), error.localizedDescription() + ": " + error.localizedFailureReason());
  EXPECT_EQ(errors[2].errorType(), 1);
  EXPECT_EQ(errors[2].reportData(), Data{1});
  // errorID is a running number from 1, apart from the caller's own id, which the description
  // shows as errorId.
  EXPECT_EQ(errors[0].errorID(), 1);
  EXPECT_EQ(errors[2].errorID(), 3);
  EXPECT_EQ(errors[0].description(),
            "errorLogId[1] errorTime[2026-01-01 00:00:00 +0000] errorId[x] errorMessage[m] exception[Bad: it broke] type[2]");
}

TEST_F(ZephraRecording, RecordsSurviveTheirArchives) {
  ZephraEvent event("e", true, {{"p", Value("v")}});
  event.setEnded(at(1));
  const auto copy = ZephraEvent::fromArchive(event.archive());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->archive(), event.archive());
  EXPECT_EQ(copy->dataRelativeToSessionStart(zephratest::kNow), event.dataRelativeToSessionStart(zephratest::kNow));
  // An archive without any entries gives no event, rather than one filled with defaults.
  EXPECT_FALSE(ZephraEvent::fromArchive(Value(Value::Dictionary{})));

  // The message is left out, so the round trip covers an absent value too.
  const auto error = ZephraError::errorWithString("id", std::nullopt, "text", 2, Data{4, 5});
  EXPECT_EQ(ZephraError::fromArchive(error.archive()).archive(), error.archive());
  EXPECT_EQ(ZephraError::fromArchive(error.archive()).description(), error.description());
}

}  // namespace
