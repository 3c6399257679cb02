#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKURLSessionManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Home.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempDir.h"

// Many tasks of one manager at once against a server started here, with
// hooks on the delegate queue that read the task lists and change the
// registry while other tasks come and go; every task must end exactly once
// with its whole body. Completions run on a queue of the test's, so no run
// loop is needed; waits are bounded by a deadline a passing run never reaches.
namespace {

using testsupport::Body;
using testsupport::LoopbackServer;

TEST(NKURLSessionManagerThreads, ManyTasksWithHooksThatListTasksAndChangeTheRegistryEachEndOnce) {
  plat::Clock::useRealTime();
  testsupport::TempDir home;
  plat::setHomeDirectory(home.path());
  LoopbackServer server;
  const std::string body(8 * 1024, 'c');
  server.serve("/data", Body(body, "application/octet-stream"));
  server.serve("/file", Body(body, "application/octet-stream"));

  auto manager = NKURLSessionManager::create();
  manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
  auto completions = plat::DispatchQueue::create("test.completions", plat::DispatchQueue::Kind::Concurrent);
  manager->setCompletionQueue(completions);
  auto group = std::make_shared<plat::DispatchGroup>();
  manager->setCompletionGroup(group);

  std::atomic<int> listed{0};
  std::atomic<int> extraDelegates{0};
  // The hooks reach the manager through a plain pointer: the session holds
  // the manager while they can run.
  NKURLSessionManager* hooked = manager.get();
  manager->setDataTaskDidReceiveDataBlock([&, hooked](plat::URLSession&, plat::URLSessionTask& task, const plat::Value::Data&) {
    // Registry reads and writes from the delegate queue, beside the session's own.
    EXPECT_TRUE(hooked->delegateForTask(task));
    auto stray = hooked->session()->dataTaskWithRequest(plat::URLRequest(server.url("/data")));
    if (stray) {
      hooked->addDelegateForDataTask(stray, nullptr);
      hooked->removeDelegateForTask(*stray);
      stray->cancel();
      ++extraDelegates;
    }
  });
  manager->setTaskDidCompleteBlock([&, hooked](plat::URLSession&, plat::URLSessionTask&,
                                               const std::optional<plat::Error>&) {
    // The lists wait for the session's answer on this same queue.
    hooked->tasks();
    hooked->downloadTasks();
    ++listed;
  });

  constexpr int kTasks = 32;
  std::vector<std::atomic<int>> ends(kTasks);
  std::vector<std::atomic<bool>> whole(kTasks);
  std::vector<NKURLSessionManager::Task> tasks;
  std::vector<std::thread> starters;
  std::mutex tasksMutex;
  for (int starter = 0; starter < 4; ++starter) {
    starters.emplace_back([&, starter] {
      for (int i = starter; i < kTasks; i += 4) {
        auto check = [&, i](const std::optional<plat::URLResponse>&, const NKResponseObject& object,
                            const std::optional<plat::Error>& error) {
          ++ends[i];
          if (error) return;
          const plat::Value& value = object.value();
          whole[i] = (value.isData() && value.dataValue().size() == body.size()) ||
                     (value.isString() && !value.stringValue().empty());
        };
        NKURLSessionManager::Task task;
        if (i % 2) {
          task = manager->dataTaskWithRequest(plat::URLRequest(server.url("/data")), check);
        } else {
          const std::string destination = home.path() + "/file-" + std::to_string(i);
          task = manager->downloadTaskWithRequest(
              plat::URLRequest(server.url("/file")), nullptr,
              [destination](const std::string&, const std::optional<plat::URLResponse>&) {
                return std::optional<std::string>(destination);
              },
              check);
        }
        task->resume();
        std::lock_guard lock(tasksMutex);
        tasks.push_back(task);
      }
    });
  }
  for (auto& thread : starters) thread.join();

  const double deadline = plat::hostTimeSeconds() + 60;
  auto ended = [&] {
    int sum = 0;
    for (auto& end : ends) sum += end.load();
    return sum;
  };
  // The completion hook runs after the task's own completion is handed on,
  // so the last hooks may still be listing when every task has ended; a
  // task's delegate goes after its completion is handed on, too, and the
  // cancelled stray tasks also reach the hook, so the count of lists alone
  // does not say that every delegate has gone.
  while ((ended() < kTasks || listed.load() < kTasks || manager->registeredDelegateCount() != 0) &&
         plat::hostTimeSeconds() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(group->wait(60));
  EXPECT_EQ(manager->registeredDelegateCount(), 0u);
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_EQ(ends[i].load(), 1) << i;
    EXPECT_TRUE(whole[i].load()) << i;
  }
  EXPECT_GE(listed.load(), kTasks);
  EXPECT_GT(extraDelegates.load(), 0);

  manager->invalidateSessionCancelingTasks(true);
  while (manager.use_count() > 1 && plat::hostTimeSeconds() < deadline) std::this_thread::yield();
  EXPECT_EQ(manager.use_count(), 1);
  manager.reset();
  plat::setHomeDirectory("");
}

}  // namespace
