/*
 * Puts 24 request operations under random calls from four threads, then counts how often each one
 * reported an outcome. The success and failure handlers run on a concurrent queue and write to
 * atomics, one slot per operation. Once the threads have joined, the held replies are released and
 * each operation is resumed and started again, so that none stays paused or unstarted while the
 * test waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "networking/NKHTTPRequestOperation.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"

// Start, cancel, pause and resume from several threads at once against a
// server started here; every operation must end exactly once, with a whole
// body or an error. Waits are bounded by a deadline a passing run never reaches.
namespace {

using testsupport::Body;
using testsupport::LoopbackServer;

TEST(NKURLConnectionOperationThreads, StartCancelPauseAndResumeFromManyThreadsEndEachOperationOnce) {
  plat::Clock::useRealTime();
  LoopbackServer server;
  const std::string body(48 * 1024, 'q');
  Body held{body, "application/octet-stream", "\"e\""};
  // Replies on /held stop after 16 of their 48 KB until release(), so calls also hit operations
  // that have part of a body.
  held.holdAfter = 16 * 1024;
  server.serve("/held", held);
  server.serve("/quick", {body, "application/octet-stream", "\"e\""});

  constexpr int kOperations = 24;
  auto completions = plat::DispatchQueue::create("test.completions", plat::DispatchQueue::Kind::Concurrent);
  std::vector<std::shared_ptr<NKHTTPRequestOperation>> ops;
  std::vector<std::atomic<int>> outcomes(kOperations);
  std::vector<std::atomic<bool>> intact(kOperations);
  for (int i = 0; i < kOperations; ++i) {
    auto op = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server.url(i % 2 ? "/held" : "/quick")));
    op->setCompletionQueue(completions);
    op->setCompletionBlockWithSuccess(
        [&, i](NKHTTPRequestOperation&, const NKResponseObject& object) {
          const auto& data = object.value().dataValue();
          intact[i] = std::string(data.begin(), data.end()) == body;
          ++outcomes[i];
        },
        [&, i](NKHTTPRequestOperation&, const plat::Error&) {
          // An error counts as intact, so the final check fails only for a success with an
          // incomplete body.
          intact[i] = true;
          ++outcomes[i];
        });
    ops.push_back(op);
  }

  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // A fixed seed per thread repeats that thread's sequence of calls; the interleaving still
      // varies.
      std::mt19937 random(1234 + t);
      for (int step = 0; step < 300; ++step) {
        auto& op = ops[random() % kOperations];
        switch (random() % 4) {
          case 0: op->start(); break;
          // One step in twenty cancels (1/4 times 1/5), about 60 of the 1200 calls, which leaves
          // operations that can still succeed.
          case 1: if (random() % 5 == 0) op->cancel(); break;
          case 2: op->pause(); break;
          case 3: op->resume(); break;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();

  server.release();
  for (auto& op : ops) {
    op->resume();
    op->start();
  }
  const double deadline = plat::hostTimeSeconds() + 30;
  auto allEnded = [&] {
    for (auto& outcome : outcomes) {
      if (outcome.load() == 0) return false;
    }
    return true;
  };
  while (!allEnded() && plat::hostTimeSeconds() < deadline) plat::RunLoop::main().runOnce(0.01);
  // Work still queued on the main run loop is drained first, so a second outcome it leads to can
  // show up in the counts.
  while (plat::RunLoop::main().runOnce(0)) {
  }
  for (int i = 0; i < kOperations; ++i) {
    EXPECT_EQ(outcomes[i].load(), 1) << i << " " << ops[i]->description();
    EXPECT_TRUE(intact[i].load()) << i;
    EXPECT_TRUE(ops[i]->isFinished()) << i;
  }
}

}  // namespace
