/*
 * Checks the FTTask rules one by one, mostly on a single thread: how a task completes, how
 * continuations pass outcomes on, how several tasks combine, and where executors run their blocks.
 * Many checks read a plain local right after a call, which works because the default executor runs
 * a continuation inline until the nesting gets too deep. Where work moves to a queue or another
 * thread, the test waits on the task, joins the thread or runs the main loop first. The clock mode
 * is shared by the whole process, so the test that changes it sets it back.
 */
#include "plaza/app_links/FTTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plaza/app_links/FTException.h"
#include "plaza/app_links/FTExecutor.h"
#include "plaza/app_links/FTTaskCompletionSource.h"
#include "foundation/DispatchQueue.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "support/TaskTestSupport.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

namespace {

// The four outcomes a task can have, used both to drive a task and to state what is expected of
// it.
enum class Ends { Result, Error, Exception, Cancelled };

plat::Error errorNumbered(int n) { return plat::Error("test", n); }

std::exception_ptr exceptionNamed(const std::string& name) {
  return std::make_exception_ptr(FTException(name, "failed: " + name));
}

// Completes the task and puts n into the result, the error code or the exception name, so that a
// later check can tell which task an outcome came from. A cancellation carries no number.
void end(const FTTaskPtr& task, Ends how, int n) {
  switch (how) {
    case Ends::Result:
      task->setResult(n);
      break;
    case Ends::Error:
      task->setError(errorNumbered(n));
      break;
    case Ends::Exception:
      task->setException(exceptionNamed("e" + std::to_string(n)));
      break;
    case Ends::Cancelled:
      task->cancel();
      break;
  }
}

// An exception_ptr can be looked into only by rethrowing it. The pointer must not be null, since
// rethrowing a null one is undefined.
std::string nameOf(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const FTException& e) {
    return e.name();
  } catch (...) {
    return "?";
  }
}

struct AllCase {
  const char* what;
  std::vector<Ends> ends;  // completed in list order, numbered 1, 2, …
  Ends expected;
};

TEST(FTTaskAll, CombinesTheOutcomesOfEveryTask) {
  const std::vector<AllCase> cases = {
      {"all succeed", {Ends::Result, Ends::Result}, Ends::Result},
      {"cancellation wins over failures", {Ends::Error, Ends::Cancelled, Ends::Exception}, Ends::Cancelled},
      {"an exception wins over errors", {Ends::Error, Ends::Exception}, Ends::Exception},
      {"one error is handed on", {Ends::Result, Ends::Error}, Ends::Error},
      {"two errors are combined", {Ends::Error, Ends::Result, Ends::Error}, Ends::Error},
      {"two exceptions are combined", {Ends::Exception, Ends::Exception}, Ends::Exception},
  };
  for (const AllCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FTTaskPtr> tasks;
    for (size_t i = 0; i < c.ends.size(); ++i) tasks.push_back(FTTask::create());
    FTTaskPtr all = FTTask::taskForCompletionOfAllTasks(tasks);
    // Completed back to front, so "completion order" differs from list order.
    for (size_t i = c.ends.size(); i-- > 0;) {
      // The combined task has to stay open until the last of its tasks has ended, even when an
      // earlier one has already failed or been cancelled.
      EXPECT_FALSE(all->isCompleted());
      end(tasks[i], c.ends[i], static_cast<int>(i + 1));
    }
    ASSERT_TRUE(all->isCompleted());
    // Success is shown by the lack of an error, exception or cancellation. The combined task has
    // no result in any row.
    EXPECT_FALSE(all->result().has_value());

    const auto count = [&](Ends e) { return std::count(c.ends.begin(), c.ends.end(), e); };
    switch (c.expected) {
      case Ends::Result:
        EXPECT_FALSE(all->error() || all->exception() || all->isCancelled());
        break;
      case Ends::Cancelled:
        EXPECT_TRUE(all->isCancelled());
        EXPECT_FALSE(all->error() || all->exception());
        break;
      case Ends::Error:
        ASSERT_TRUE(all->error());
        if (count(Ends::Error) == 1) {
          // The only row with a single error has it in second place, so its number is 2 and it
          // arrives unwrapped.
          EXPECT_EQ(*all->error(), errorNumbered(2));
        } else {
          EXPECT_EQ(all->error()->domain(), "ftlinks");
          EXPECT_EQ(all->error()->code(), 80175001);
          const plat::Value& errors = all->error()->userInfo()["errors"];
          ASSERT_EQ(errors.size(), 2u);
          // The list follows completion order. Tasks 1 and 3 fail here, and 3 ends first because
          // the loop runs back to front.
          EXPECT_EQ(*plat::Error::fromValue(errors[size_t{0}]), errorNumbered(3));
          EXPECT_EQ(*plat::Error::fromValue(errors[size_t{1}]), errorNumbered(1));
        }
        break;
      case Ends::Exception:
        ASSERT_TRUE(all->exception());
        if (count(Ends::Exception) == 1) {
          EXPECT_EQ(nameOf(all->exception()), "e2");
        } else {
          try {
            std::rethrow_exception(all->exception());
          } catch (const FTException& e) {
            EXPECT_EQ(e.name(), "FTMultipleExceptionsException");
            EXPECT_EQ(e.reason(), "There were multiple exceptions.");
            ASSERT_EQ(e.exceptions().size(), 2u);
            // Completion order again: the second task was ended before the first.
            EXPECT_EQ(nameOf(e.exceptions()[0]), "e2");
            EXPECT_EQ(nameOf(e.exceptions()[1]), "e1");
          }
        }
        break;
    }
  }
  // An empty list leaves nothing to wait for, so the combined task is complete on return.
  EXPECT_TRUE(FTTask::taskForCompletionOfAllTasks({})->isCompleted());
}

TEST(FTTaskContinuation, TakesOverTheOutcomeOfWhatTheBlockReturns) {
  // A continuation that returns a task follows that task's later outcome.
  FTTaskCompletionSource inner;
  // The antecedent is already complete, so the block has run by the time this call returns. What
  // keeps the new task open is the unfinished inner task it returned.
  FTTaskPtr continued = FTTask::taskWithResult(1)->continueWithBlock([&](const FTTaskPtr&) -> std::any {
    return inner.task();
  });
  EXPECT_FALSE(continued->isCompleted());
  inner.setError(errorNumbered(7));
  ASSERT_TRUE(continued->error());
  EXPECT_EQ(*continued->error(), errorNumbered(7));

  // A thrown exception becomes the continuation's exception.
  FTTaskPtr thrown = FTTask::taskWithResult(1)->continueWithBlock([](const FTTaskPtr&) -> std::any {
    throw FTException("Boom", "a continuation failed");
  });
  EXPECT_EQ(nameOf(thrown->exception()), "Boom");

  // A plain value is the result; an empty one too.
  FTTaskPtr doubled = FTTask::taskWithResult(21)->continueWithBlock([](const FTTaskPtr& t) -> std::any {
    return std::any_cast<int>(t->result()) * 2;
  });
  EXPECT_EQ(std::any_cast<int>(doubled->result()), 42);
}

TEST(FTTaskContinuation, SuccessBlocksRunOnlyAfterSuccess) {
  struct Case {
    FTTaskPtr antecedent;
    bool runs;
  };
  const std::vector<Case> cases = {
      {FTTask::taskWithResult(3), true},
      {FTTask::cancelledTask(), false},
      {FTTask::taskWithError(errorNumbered(4)), false},
      {FTTask::taskWithException(exceptionNamed("x")), false},
  };
  for (const Case& c : cases) {
    // A plain bool is enough, because the antecedents are complete and the block, if it runs at
    // all, does so on this thread before the call returns.
    bool ran = false;
    FTTaskPtr next = c.antecedent->continueWithSuccessBlock([&](const FTTaskPtr&) -> std::any {
      ran = true;
      return 5;
    });
    EXPECT_EQ(ran, c.runs);
    ASSERT_TRUE(next->isCompleted());
    EXPECT_EQ(next->isCancelled(), c.antecedent->isCancelled());
    EXPECT_EQ(next->error(), c.antecedent->error());
    // Comparing exception_ptr values compares identity, so a skipped block must hand on the same
    // exception object and not a copy with equal text.
    EXPECT_EQ(next->exception(), c.antecedent->exception());
    if (c.runs) {
      EXPECT_EQ(std::any_cast<int>(next->result()), 5);
    }
  }
}

TEST(FTTaskContinuation, RunsInRegistrationOrderAtCompletionAndAtOnceAfterIt) {
  FTTaskCompletionSource source;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because each block needs its own number after the loop has
    // moved on. The vector is captured by reference and outlives the blocks.
    source.task()->continueWithBlock([&order, i](const FTTaskPtr&) -> std::any {
      order.push_back(i);
      return {};
    });
  }
  EXPECT_TRUE(order.empty());
  // All three blocks run inside this call, so the order can be checked without waiting.
  source.setResult(0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  source.task()->continueWithBlock([&order](const FTTaskPtr&) -> std::any {
    order.push_back(3);
    return {};
  });
  EXPECT_EQ(order.back(), 3);  // before continueWithBlock returned
}

TEST(FTTaskCompletion, CompletesOnceAndSetFormsThrowAfterwards) {
  FTTaskCompletionSource source;
  // The first completion settles the outcome. Each later try form returns false and must leave
  // result, error, exception and cancellation as they were.
  EXPECT_TRUE(source.trySetResult(1));
  EXPECT_FALSE(source.trySetResult(2));
  EXPECT_FALSE(source.trySetError(errorNumbered(1)));
  EXPECT_FALSE(source.trySetException(exceptionNamed("x")));
  EXPECT_FALSE(source.trySetCancelled());
  EXPECT_EQ(std::any_cast<int>(source.task()->result()), 1);
  EXPECT_FALSE(source.task()->error() || source.task()->exception() || source.task()->isCancelled());

  const std::vector<std::pair<std::function<void()>, std::string>> setters = {
      {[&] { source.setResult(3); }, "Cannot set the result on a completed task."},
      {[&] { source.setError(errorNumbered(3)); }, "Cannot set the error on a completed task."},
      {[&] { source.setException(exceptionNamed("y")); }, "Cannot set the exception on a completed task."},
      {[&] { source.cancel(); }, "Cannot cancel a completed task."},
  };
  // The set forms report the same refusal by throwing, each with its own reason. Returning
  // normally counts as a failure.
  for (const auto& [set, reason] : setters) {
    try {
      set();
      ADD_FAILURE() << "no exception: " << reason;
    } catch (const FTException& e) {
      EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
      EXPECT_EQ(e.reason(), reason);
    }
  }
  // The refused setters must not have replaced the first result.
  EXPECT_EQ(std::any_cast<int>(source.task()->result()), 1);
}

TEST(FTExecutorDepth, TheTwentySecondNestedContinuationMovesToTheGlobalQueue) {
  constexpr int kChain = 23;
  std::vector<FTTaskPtr> tasks;
  // One task more than there are continuations, because continuation i completes task i + 1 and
  // the last index is 23.
  for (int i = 0; i <= kChain; ++i) tasks.push_back(FTTask::create());
  // Sized before any block runs, so each block writes only its own slot and the vectors never
  // move.
  std::vector<std::thread::id> ranOn(kChain);
  std::vector<int> depthSeen(kChain);
  for (int i = 0; i < kChain; ++i) {
    tasks[i]->continueWithBlock([&, i](const FTTaskPtr&) -> std::any {
      ranOn[i] = std::this_thread::get_id();
      depthSeen[i] = FTExecutor::currentTaskDepth();
      tasks[i + 1]->setResult(i);  // runs the next continuation inline, nested
      return {};
    });
  }
  tasks[0]->setResult(-1);
  // Slots 21 and 22 are written on a queue thread before task 23 completes, so they may be read
  // only after this wait.
  tasks[kChain]->waitUntilFinished();
  for (int i = 0; i < 21; ++i) {
    // Continuation 0 sees depth 1 and continuation 20 sees depth 21, all nested on this thread.
    // Index 21 is the first one that is moved away.
    EXPECT_EQ(ranOn[i], std::this_thread::get_id()) << i;
    EXPECT_EQ(depthSeen[i], i + 1);
  }
  EXPECT_NE(ranOn[21], std::this_thread::get_id());
  EXPECT_EQ(depthSeen[21], 0);  // a fresh stack on the queue
  EXPECT_EQ(depthSeen[22], 1);
  // The inline calls have unwound, so the caller's count is back where it started.
  EXPECT_EQ(FTExecutor::currentTaskDepth(), 0);
}

TEST(FTExecutorDepth, IsRestoredWhenABlockThrows) {
  // The exception passes through two nested calls, and both have to take back their count. A
  // leftover count would make later blocks leave the thread too early.
  EXPECT_THROW(FTExecutor::defaultExecutor()->execute([] {
    FTExecutor::defaultExecutor()->execute([] { throw std::runtime_error("out"); });
  }),
               std::runtime_error);
  EXPECT_EQ(FTExecutor::currentTaskDepth(), 0);
}

TEST(FTExecutorKinds, RunWhereTheySay) {
  const std::thread::id mainThread = std::this_thread::get_id();
  auto queue = plat::DispatchQueue::create("ftlinks.test", plat::DispatchQueue::Kind::Serial);
  auto operations = std::make_shared<plat::OperationQueue>("ftlinks.test-ops");
  std::vector<int> custom;
  struct Case {
    const char* what;
    std::shared_ptr<FTExecutor> executor;
    bool onCallingThread;
  };
  const std::vector<Case> cases = {
      {"immediate", FTExecutor::immediateExecutor(), true},
      {"default", FTExecutor::defaultExecutor(), true},
      {"main thread, from the main thread", FTExecutor::mainThreadExecutor(), true},
      {"dispatch queue", FTExecutor::executorWithDispatchQueue(*queue), false},
      {"operation queue", FTExecutor::executorWithOperationQueue(operations), false},
      {"block", FTExecutor::executorWithBlock([&custom](FTExecutor::Block b) {
         // Noted before the block is run, so the size check after the loop shows that this
         // executor was used exactly once. Running b here keeps it on the calling thread.
         custom.push_back(1);
         b();
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> same{false};
    FTTaskPtr done = FTTask::taskWithResult(1)->continueWithExecutor(c.executor, [&](const FTTaskPtr&) -> std::any {
      same = std::this_thread::get_id() == mainThread;
      return {};
    });
    // The block refers to a local of this loop body, so the iteration must not end before the
    // block has. For the queue rows this wait ensures that.
    done->waitUntilFinished();
    EXPECT_EQ(same.load(), c.onCallingThread);
  }
  EXPECT_EQ(custom.size(), 1u);

  // From another thread the main-thread executor posts to the main run loop.
  FTTaskPtr fromWorker;
  std::thread worker([&] {
    fromWorker = FTTask::taskWithResult(1)->continueWithExecutor(
        FTExecutor::mainThreadExecutor(), [](const FTTaskPtr&) -> std::any { return plat::isMainThread(); });
  });
  // The join makes fromWorker readable here. The block itself is still pending, because this
  // thread has not run its loop since it was posted.
  worker.join();
  EXPECT_FALSE(fromWorker->isCompleted());
  ASSERT_TRUE(apptest::runMainLoopUntilCompleted(fromWorker));
  EXPECT_TRUE(std::any_cast<bool>(fromWorker->result()));
}

TEST(FTTaskDelay, CompletesOnTheGlobalQueueOnceTheDelayHasPassed) {
  // Lets the 250 delay pass without a real wait. The setting is static, so the last line of the
  // test restores real time.
  plat::Clock::useVirtualTime();
  for (int32_t delay : {0, 250}) {
    SCOPED_TRACE(delay);
    FTTaskPtr delayed = FTTask::taskWithDelay(delay);
    // Starts as true, so the check at the end fails if the block never ran.
    std::atomic<bool> onCaller{true};
    // The immediate executor runs the block on whichever thread completes the delayed task, which
    // is how the test learns where that happened.
    FTTaskPtr seen = delayed->continueWithExecutor(FTExecutor::immediateExecutor(), [&](const FTTaskPtr&) -> std::any {
      onCaller = plat::isMainThread();
      return {};
    });
    // Holds for a delay of 0 as well: such a task is still open when it is handed out.
    EXPECT_FALSE(delayed->isCompleted());
    if (delay > 0) {
      // Runs 0.2 seconds, which is 200 of the 250 milliseconds, so the task must still be open.
      plat::RunLoop::main().runFor(0.2);
      EXPECT_FALSE(delayed->isCompleted());
    }
    ASSERT_TRUE(apptest::runMainLoopUntilCompleted(seen));
    EXPECT_FALSE(onCaller.load());
  }
  plat::Clock::useRealTime();
}

TEST(FTTaskWait, WarnsOnEveryMainThreadWaitAndNowhereElse) {
  FTTaskPtr done = FTTask::taskWithResult(1);
  const std::string warning = "Warning: A long-running operation is being executed on the main thread. \n"
                              " Break on warnBlockingOperationOnMainThread() to debug.\n";
  testing::internal::CaptureStderr();
  // The task is already complete and neither call has to block, yet each prints the warning. The
  // expected text is therefore the warning twice.
  done->waitUntilFinished();
  done->waitUntilFinished();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);

  FTTaskCompletionSource pending;
  testing::internal::CaptureStderr();
  // The wait is made off the main thread. Whether it starts before or after the result is set,
  // nothing may be printed.
  std::thread waiter([&] { pending.task()->waitUntilFinished(); });
  pending.setResult(2);
  // Joined before the captured text is read, so that anything the waiter printed would be in it.
  waiter.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
