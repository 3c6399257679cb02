/*
 * Checks how a task reaches its one outcome (result, error, exception or cancellation) and how
 * that outcome travels on. Tasks come finished from a factory or are completed through a
 * completion source; continuation blocks receive the finished antecedent and decide the outcome of
 * a dependent task. Blocks often refer to locals of the test, so a test waits for the dependent
 * task before those locals go away. Where timing matters, gates, serial queues and a virtual clock
 * fix the order instead of sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>

#include "plaza/core/PZTask.h"
#include "plaza/core/PZTaskCompletionSource.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "testsupport/LogCapture.h"
#include "sys/HostTime.h"

namespace {

using Ptr = PZTask::Ptr;

const plat::Error kError("test.domain", 7);

std::exception_ptr makeException(const std::string& reason) {
  return std::make_exception_ptr(std::runtime_error(reason));
}

// Rethrowing is the way to look inside an exception_ptr, which must not be null here. An exception
// not derived from std::exception passes through to the caller.
std::string messageOf(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Waiting on the test's (main) thread logs a warning; the fixture keeps it
// out of the output and lets tests read it.
struct PZTaskTest : ::testing::Test {
  testsupport::LogCapture log;
};

TEST_F(PZTaskTest, FactoriesCompleteWithTheirOutcome) {
  struct Case {
    const char* name;
    std::function<Ptr()> make;
    bool hasResult, hasError, hasException, cancelled;
  };
  // Completing without a result leaves all four flags false, so only isCompleted() tells such a
  // task from a pending one. A cancelled task has neither error nor exception.
  const Case cases[] = {
      {"no result", [] { return PZTask::taskWithResult({}); }, false, false, false, false},
      {"result", [] { return PZTask::taskWithResult(42); }, true, false, false, false},
      {"error", [] { return PZTask::taskWithError(kError); }, false, true, false, false},
      {"exception", [] { return PZTask::taskWithException(makeException("boom")); }, false, false, true, false},
      {"cancelled", [] { return PZTask::cancelledTask(); }, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr task = c.make();
    EXPECT_TRUE(task->isCompleted());
    EXPECT_EQ(task->result().has_value(), c.hasResult);
    EXPECT_EQ(task->error().has_value(), c.hasError);
    EXPECT_EQ(task->exception() != nullptr, c.hasException);
    EXPECT_EQ(task->isCancelled(), c.cancelled);
  }
  EXPECT_EQ(std::any_cast<int>(PZTask::taskWithResult(42)->result()), 42);
}

TEST_F(PZTaskTest, TheFirstCompletionWinsAndLaterSettersRaise) {
  struct Case {
    const char* reason;
    std::function<bool(PZTask&)> trySet;
    std::function<void(PZTask&)> set;
  };
  const Case cases[] = {
      {"Cannot set the result on a completed task.", [](PZTask& t) { return t.trySetResult(1); },
       [](PZTask& t) { t.setResult(1); }},
      {"Cannot set the error on a completed task.", [](PZTask& t) { return t.trySetError(kError); },
       [](PZTask& t) { t.setError(kError); }},
      {"Cannot set the exception on a completed task.", [](PZTask& t) { return t.trySetException(makeException("x")); },
       [](PZTask& t) { t.setException(makeException("x")); }},
      {"Cannot cancel a completed task.", [](PZTask& t) { return t.trySetCancelled(); }, [](PZTask& t) { t.cancel(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The task starts out cancelled, so each setter meets a finished task, cancelling included.
    // The try form must return false and the plain form must raise; the checks at the end show
    // that neither left a trace.
    Ptr task = PZTask::cancelledTask();
    EXPECT_FALSE(c.trySet(*task));
    try {
      c.set(*task);
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.name(), plat::kInternalInconsistencyException);
      EXPECT_EQ(e.reason(), c.reason);
    }
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(task->error());
    EXPECT_FALSE(task->exception());
  }
}

TEST_F(PZTaskTest, AContinuationOnACompletedTaskRunsLaterOnItsQueue) {
  auto queue = plat::DispatchQueue::create("task-test", plat::DispatchQueue::Kind::Serial);
  // The block waits for the adding call to have returned: run inline, it
  // would find the gate still closed; dispatched, it waits for it to open.
  std::mutex gate;
  std::unique_lock closed(gate);
  const std::thread::id adder = std::this_thread::get_id();
  std::atomic<bool> added{false};
  std::thread::id ranOn;
  bool addedBeforeRun = false;
  Ptr dependent = PZTask::taskWithResult(20)->dependentTaskWithBlock(
      [&](const Ptr& antecedent) -> std::any {
        // Only the passage through the gate matters, so the lock is dropped at once. The adding
        // thread skips it because it already holds this mutex; an inline run then shows up as a
        // failed check on addedBeforeRun, not as a hang.
        if (std::this_thread::get_id() != adder) std::lock_guard open(gate);
        addedBeforeRun = added.load();
        ranOn = std::this_thread::get_id();
        return std::any_cast<int>(antecedent->result()) + 1;
      },
      queue);
  // Set before the gate opens, so a block that has passed the gate is certain to read true.
  added = true;
  closed.unlock();
  EXPECT_EQ(std::any_cast<int>(dependent->waitForResult(nullptr)), 21);
  EXPECT_TRUE(addedBeforeRun) << "the continuation ran inside the call that added it";
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(PZTaskTest, ADependentTaskTakesOverTheOutcomeOfTheTaskItsBlockReturns) {
  struct Case {
    const char* name;
    std::function<void(const PZTaskCompletionSource&)> complete;
    std::function<void(const PZTask&)> check;
  };
  const Case cases[] = {
      {"error", [](const auto& s) { s.setError(kError); }, [](const PZTask& t) { EXPECT_EQ(t.error(), kError); }},
      {"cancelled", [](const auto& s) { s.cancel(); }, [](const PZTask& t) { EXPECT_TRUE(t.isCancelled()); }},
      {"exception", [](const auto& s) { s.setException(makeException("inner")); },
       [](const PZTask& t) { EXPECT_EQ(messageOf(t.exception()), "inner"); }},
      {"result", [](const auto& s) { s.setResult(std::string("done")); },
       [](const PZTask& t) { EXPECT_EQ(std::any_cast<std::string>(t.result()), "done"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PZTaskCompletionSource inner;
    // The block returns a task, not a value. The dependent must not finish with that task as its
    // result but follow it to its outcome.
    Ptr dependent =
        PZTask::taskWithResult({})->dependentTaskWithBlock([&](const Ptr&) -> std::any { return inner.task(); });
    c.complete(inner);  // later than the continuation, or not: the outcome is the same
    // waitForResult() would rethrow in the exception case, before the check could look at the
    // task.
    dependent->waitUntilFinished();
    c.check(*dependent);
  }
}

TEST_F(PZTaskTest, AThrowingContinuationFaultsItsDependentAndWaitForResultRethrows) {
  Ptr dependent = PZTask::taskWithResult({})->dependentTaskWithBlock(
      [](const Ptr&) -> std::any { throw plat::Exception("Custom", "from the block"); });
  plat::Error untouched("kept", 1);
  // The exception crosses to the waiting thread with its type intact, and it can still be read
  // from the task afterwards.
  EXPECT_THROW(dependent->waitForResult(&untouched), plat::Exception);
  EXPECT_EQ(messageOf(dependent->exception()), "from the block");
}

TEST_F(PZTaskTest, CompletionBlocksRunOnlyAfterSuccess) {
  struct Case {
    const char* name;
    Ptr antecedent;
    bool runs;
  };
  const Case cases[] = {
      {"error", PZTask::taskWithError(kError), false},
      {"exception", PZTask::taskWithException(makeException("e")), false},
      {"cancelled", PZTask::cancelledTask(), false},
      {"result", PZTask::taskWithResult(5), true},
  };
  auto queue = plat::DispatchQueue::create("task-test", plat::DispatchQueue::Kind::Serial);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways to add a completion block have to behave alike, so each antecedent is tried
    // without and with a queue.
    for (bool withQueue : {false, true}) {
      std::atomic<bool> ran{false};
      auto block = [&](const Ptr& antecedent) -> std::any {
        ran = true;
        return std::any_cast<int>(antecedent->result()) * 2;
      };
      Ptr dependent = withQueue ? c.antecedent->completionTaskWithQueue(queue, block)
                                : c.antecedent->completionTaskWithBlock(block);
      dependent->waitUntilFinished();
      EXPECT_EQ(ran.load(), c.runs);
      // When the block is skipped, the dependent takes over the antecedent's outcome. Exception
      // pointers are equal only if they refer to the same exception object, so it has to be passed
      // on and not rebuilt.
      EXPECT_EQ(dependent->error(), c.antecedent->error());
      EXPECT_EQ(dependent->isCancelled(), c.antecedent->isCancelled());
      EXPECT_EQ(dependent->exception(), c.antecedent->exception());
      if (c.runs) {
        EXPECT_EQ(std::any_cast<int>(dependent->result()), 10);
      }
    }
  }
}

TEST_F(PZTaskTest, ATaskDependentOnTasksWaitsForAllOfThemWhateverTheirOutcome) {
  // With nothing to wait for, the combined task must be complete as soon as it is returned.
  Ptr none = PZTask::taskDependentOnTasks({});
  EXPECT_TRUE(none->isCompleted());
  EXPECT_FALSE(none->result().has_value());

  PZTaskCompletionSource failing, succeeding;
  Ptr all = PZTask::taskDependentOnTasks({failing.task(), succeeding.task()});
  // The failure comes first on purpose: it must neither finish the combined task early nor turn up
  // as its error, which stays empty to the end.
  failing.setError(kError);
  EXPECT_FALSE(all->isCompleted()) << "completed with a task still pending";
  succeeding.setResult(3);
  EXPECT_FALSE(all->waitForResult(nullptr).has_value());
  EXPECT_FALSE(all->error());
}

TEST_F(PZTaskTest, WaitForResultReportsTheOutcome) {
  // The marker value shows whether the call wrote to the error. The cancelled task has to be tried
  // first, as the failed one overwrites the marker. A caller thus can't detect cancellation from
  // the error.
  plat::Error error("kept", 1);
  EXPECT_FALSE(PZTask::cancelledTask()->waitForResult(&error).has_value());
  EXPECT_EQ(error, plat::Error("kept", 1)) << "a cancelled task touched the error";
  EXPECT_FALSE(PZTask::taskWithError(kError)->waitForResult(&error).has_value());
  EXPECT_EQ(error, kError);
  EXPECT_EQ(std::any_cast<int>(PZTask::taskWithResult(9)->waitForResult(nullptr)), 9);
}

TEST_F(PZTaskTest, WaitingOnTheMainThreadLogsAWarningEvenWhenComplete) {
  PZTask::taskWithResult({})->waitUntilFinished();
  // The captured warning counts as one entry although its text contains a line break.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "Warning: A long-running PZTask operation is being executed on the main thread. \n"
            " Break on logOperationOnMainThread() to debug.");
}

TEST_F(PZTaskTest, ADelayedTaskCompletesWhenTheOneClockReachesItsTime) {
  plat::Clock::useVirtualTime();
  // The due time is computed after the switch to virtual time, so that it and the advances below
  // use the same clock. Half a second leaves the task pending; the second half reaches 1.0.
  Ptr task = PZTask::taskWithDelay(plat::hostTime() + plat::secondsToHostTicks(1.0));
  plat::Clock::advanceBy(0.5);
  EXPECT_FALSE(task->isCompleted());
  plat::Clock::advanceBy(0.5);
  task->waitUntilFinished();
  EXPECT_FALSE(task->result().has_value());
  // The clock is shared by the whole process, so real time is restored for the tests that follow.
  plat::Clock::useRealTime();
}

// A holder may complete the dependent task itself before the continuation
// has finished; the continuation's outcome is then dropped, not raised on a
// worker thread.
TEST_F(PZTaskTest, ADependentTaskCompletedByItsHolderKeepsThatOutcome) {
  auto queue = plat::DispatchQueue::create("task-test", plat::DispatchQueue::Kind::Serial);
  PZTaskCompletionSource gate, started;
  Ptr dependent = PZTask::taskWithResult({})->dependentTaskWithBlock(
      [=](const Ptr&) -> std::any {
        started.setResult({});
        gate.task()->waitUntilFinished();
        return 1;
      },
      queue);
  // Makes sure the block is already running, and held at its gate, when the dependent is
  // cancelled.
  started.task()->waitUntilFinished();
  dependent->cancel();
  gate.setResult({});
  // The queue is serial, so this empty block runs only after the continuation has returned 1 and
  // that late result has been dropped.
  queue->sync([] {});  // the continuation, and its attempt to complete, are over
  EXPECT_TRUE(dependent->isCancelled());
  EXPECT_FALSE(dependent->result().has_value());
}

}  // namespace
