/*
 * Takes a session manager through data, upload, download and resumed tasks, and through
 * suspension, invalidation, trust decisions, copying and archiving. The fixture gives each test a
 * manager of its own and a temporary home directory, and ends the session before letting go of
 * either. Most tests create a task, resume it, and run the main loop until a recorder shows the
 * outcome: CompletionOutcome keeps what a handler received, Heard keeps the notifications of one
 * name. Both recorders are reached through a captured pointer, so they have to outlive the
 * callbacks that write to them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKURLSessionManager.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"
#include "foundation/RunLoop.h"
#include "net/HostOverride.h"
#include "net/URLError.h"
#include "sys/Thread.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "support/LoopbackWait.h"

// Every task goes to a server started here on 127.0.0.1; the main run loop
// runs until the outcome arrives, bounded by a deadline a passing run never
// reaches.
namespace {

using plat::URLRequest;
using plat::Value;
using testsupport::Body;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TestCertificates;
using Task = NKURLSessionManager::Task;

using networkingtest::runUntil;

// What a completion handler was given, and where.
struct CompletionOutcome {
  int calls = 0;
  bool onMain = false;
  std::optional<plat::URLResponse> response;
  NKResponseObject object;
  std::optional<plat::Error> error;
  // The handler captures this, so the outcome must stay where it is until the task has ended. It
  // writes without a lock: the manager has no completion queue of its own here, so handlers run on
  // the main thread, the same one that polls calls, and a poll never sees a half-filled outcome.
  NKURLSessionManager::CompletionHandler handler() {
    return [this](const std::optional<plat::URLResponse>& r, const NKResponseObject& o,
                  const std::optional<plat::Error>& e) {
      ++calls;
      onMain = plat::isMainThread();
      response = r;
      object = o;
      error = e;
    };
  }
};

// The notifications of one name, in the order posted, with their objects.
struct Heard {
  // A null object listens to posts from any sender, and countFor then sorts them by sender. The
  // observer holds this until the destructor removes it, so a Heard must not be copied or moved.
  explicit Heard(const char* name) {
    token = plat::NotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, [this](const plat::Notification& n) { notes.push_back(n); });
  }
  ~Heard() { plat::NotificationCenter::defaultCenter().removeObserver(token); }
  // Matches by address: a task's notifications are found with task.get(), the session's with
  // session().get().
  size_t countFor(const void* object) const {
    return std::count_if(notes.begin(), notes.end(), [&](const plat::Notification& n) { return n.object == object; });
  }
  plat::NotificationCenter::Token token;
  std::vector<plat::Notification> notes;
};

// Throws std::bad_any_cast if the notification carries another type. The reference points into the
// note, so it is good only until the notes vector grows again; callers use it before running the
// loop for the next task.
const NKSessionTaskCompletion& completionOf(const plat::Notification& note) {
  return std::any_cast<const NKSessionTaskCompletion&>(note.objects);
}

class NKURLSessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useRealTime();
    // Home is switched before the manager is created, so the manager and its session never see the
    // previous one.
    plat::setHomeDirectory(home_.path());
    manager_ = NKURLSessionManager::create();
  }
  // The order matters: end the session, wait until the fixture holds the last reference, drop the
  // manager, and only then take the home directory away. The anchors are reset here and not in the
  // trust test, so that they are withdrawn even when an assertion ends that test early.
  void TearDown() override {
    invalidate(manager_);
    // The session lets go of the manager on a worker of its own.
    EXPECT_TRUE(runUntil([&] { return manager_.use_count() == 1; }));
    manager_.reset();
    plat::setHomeDirectory("");
    plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
  }
  // Ends a manager's session and waits until it has let the manager go.
  static void invalidate(const std::shared_ptr<NKURLSessionManager>& manager) {
    if (!manager) return;
    manager->invalidateSessionCancelingTasks(true);
    EXPECT_TRUE(runUntil([&] { return !manager->session()->delegate(); }));
  }
  static URLRequest post(const std::string& url) {
    URLRequest request(url);
    request.setHTTPMethod("POST");
    return request;
  }

  // Declared before manager_ and therefore destroyed after it, so the directory outlasts the
  // manager.
  testsupport::TempDir home_;
  std::shared_ptr<NKURLSessionManager> manager_;
};

TEST_F(NKURLSessionManagerTest, ANewManagerHasTheDefaults) {
  EXPECT_EQ(manager_->sessionConfiguration(), plat::URLSessionConfiguration::defaultSessionConfiguration());
  EXPECT_TRUE(std::dynamic_pointer_cast<NKJSONResponseSerializer>(manager_->responseSerializer()));
  EXPECT_EQ(manager_->securityPolicy()->SSLPinningMode(), NKSSLPinningModeNone);
  EXPECT_EQ(&manager_->reachabilityManager(), &NKNetworkReachabilityManager::sharedManager());
  // With no queue set, completions go to the main queue, which the next test checks.
  EXPECT_FALSE(manager_->completionQueue());
  EXPECT_FALSE(manager_->completionGroup());
  EXPECT_EQ(manager_->operationQueue().maxConcurrentOperationCount(), -1);
}

TEST_F(NKURLSessionManagerTest, ADataTaskCompletesOnTheMainQueueThenItsNotificationDescribesTheOutcome) {
  LoopbackServer server;
  server.serve("/ok.json", Body(R"({"a4": 440})", "application/json"));
  server.serve("/rejected", Body("not json", "text/plain"));
  Body cut(std::string(2000, 'x'), "application/json");
  // The connection closes after 700 of the 2000 bytes, so there is a response and part of a body
  // but no proper end.
  cut.closeAfter = 700;
  server.serve("/cut", cut);
  Heard completed(NKSessionTaskCompletedNotification);

  struct Case {
    const char* name;
    const char* path;
    bool decoded;
    std::optional<int64_t> errorCode;
  };
  const Case cases[] = {
      {"JSON", "/ok.json", true, std::nullopt},
      {"a body the serializer rejects", "/rejected", false, NKErrorCannotDecodeContentData},
      {"a connection closed mid-body", "/cut", false, plat::kURLErrorNetworkConnectionLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionOutcome outcome;
    // The number of notifications already heard when the handler runs. In the second row it is 1,
    // left by the first row, and it must be 2 once the wait is over.
    size_t notesAtHandler = 0;
    auto handler = outcome.handler();
    Task task = manager_->dataTaskWithRequest(URLRequest(server.url(c.path)), [&](auto& r, auto& o, auto& e) {
      notesAtHandler = completed.notes.size();
      handler(r, o, e);
    });
    ASSERT_TRUE(task);
    task->resume();
    // Waits for the notification and not for the handler, because it comes last; stopping at the
    // handler could leave back() pointing at the previous row's note.
    ASSERT_TRUE(runUntil([&] { return completed.countFor(task.get()) == 1; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(notesAtHandler + 1, completed.notes.size());  // the handler ran before the notification
    ASSERT_TRUE(outcome.response);
    const NKSessionTaskCompletion& completion = completionOf(completed.notes.back());
    EXPECT_EQ(completion.responseSerializer, manager_->responseSerializer());
    // Present on failure as well as on success.
    ASSERT_TRUE(completion.responseData);
    EXPECT_FALSE(completion.assetPath);
    const Value& info = completed.notes.back().userInfo;
    // The user info names the serializer's class, while the typed completion above carries the
    // serializer itself.
    EXPECT_EQ(info[NKSessionTaskCompletedResponseSerializerKey].stringValue(), "NKJSONResponseSerializer");
    if (c.decoded) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(outcome.object.value()["a4"].integerValue(), 440);
      ASSERT_TRUE(completion.serializedResponse);
      EXPECT_EQ(info[NKSessionTaskCompletedSerializedResponseKey]["a4"].integerValue(), 440);
      EXPECT_EQ(std::string(completion.responseData->begin(), completion.responseData->end()), R"({"a4": 440})");
      continue;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), *c.errorCode);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->code(), *c.errorCode);
    // The user info holds the error as a plain value, which has to be turned back into an error
    // before its code can be read.
    EXPECT_EQ(plat::Error::fromValue(info[NKSessionTaskCompletedErrorKey])->code(), *c.errorCode);
    EXPECT_FALSE(outcome.object);
    EXPECT_FALSE(completion.serializedResponse);
    EXPECT_FALSE(completion.responseData->empty());  // what arrived before the end
  }
  // Each delegate leaves the registry once its completion has started.
  EXPECT_TRUE(runUntil([&] { return manager_->registeredDelegateCount() == 0; }));
}

TEST_F(NKURLSessionManagerTest, UploadsReachTheServerWithProgressAndAStreamGoesAgainAfterA307) {
  LoopbackServer server;
  // Guards bodies, which the server's handler fills while the test clears and reads it.
  std::mutex mutex;
  std::vector<std::string> bodies;
  server.handle("/upload", [&](const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    bodies.push_back(r.body);
    return Reply(200, "{}", "application/json");
  });
  // A 307 keeps the method and the body, so the stream, already consumed by /moved, has to be sent
  // a second time. Only /upload records bodies, which is why one entry is expected even for the
  // redirected row.
  server.redirect("/moved", "/upload", 307);
  testsupport::writeFile(home_ / "up.bin", std::string(2048, 'u'));
  // Atomic, so the hook may store it from whichever thread runs it.
  std::atomic<int64_t> hookExpected{0};
  manager_->setTaskDidSendBodyDataBlock(
      [&](plat::URLSession&, plat::URLSessionTask&, int64_t, int64_t, int64_t expected) { hookExpected = expected; });

  const std::string thousand(1000, 's');
  struct Case {
    const char* name;
    // Takes the slot for the progress and the handler, so that the three ways to create an upload
    // share one set of checks.
    std::function<Task(std::shared_ptr<plat::Progress>*, NKURLSessionManager::CompletionHandler)> make;
    std::string body;
  };
  const Case cases[] = {
      {"a stream announcing 1000 bytes, redirected",
       [&](auto* progress, auto handler) {
         URLRequest request = post(server.url("/moved"));
         request.setHTTPBodyStream(plat::InputStream::withData(thousand));
         request.setValue("1000", "Content-Length");
         return manager_->uploadTaskWithStreamedRequest(request, progress, std::move(handler));
       },
       thousand},
      {"a file",
       [&](auto* progress, auto handler) {
         return manager_->uploadTaskWithRequest(post(server.url("/upload")), home_ / "up.bin", progress,
                                                std::move(handler));
       },
       std::string(2048, 'u')},
      {"bytes",
       [&](auto* progress, auto handler) {
         return manager_->uploadTaskWithRequest(post(server.url("/upload")), Value::Data(3, 'b'), progress,
                                                std::move(handler));
       },
       "bbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Emptied for each row, so that a size of 1 below means this upload arrived exactly once.
      std::lock_guard lock(mutex);
      bodies.clear();
    }
    CompletionOutcome outcome;
    std::shared_ptr<plat::Progress> progress;
    Task task = c.make(&progress, outcome.handler());
    // The progress is handed out when the task is created, before anything is sent.
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress, manager_->uploadProgressForTask(*task));
    // The session does not know a stream's length; the request says it.
    EXPECT_EQ(progress->totalUnitCount(), static_cast<int64_t>(c.body.size()));
    task->resume();
    ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
    // The message is evaluated only when the check fails, so the error is dereferenced only when
    // there is one.
    EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
    EXPECT_EQ(progress->completedUnitCount(), static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(progress->totalUnitCount(), static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(hookExpected.load(), static_cast<int64_t>(c.body.size()));
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure prints the size received and not two long
    // bodies.
    EXPECT_TRUE(bodies[0] == c.body) << bodies[0].size();
  }
}

TEST_F(NKURLSessionManagerTest, ADownloadIsMovedToItsDestinationOrFailsWithTheMovesError) {
  LoopbackServer server;
  server.serve("/file.bin", Body(std::string(3000, 'd'), "application/octet-stream"));
  Heard completed(NKSessionTaskCompletedNotification);
  Heard moveFailed(NKSessionDownloadMoveFailedNotification);
  // Occupies the second row's destination; its text shows later whether the download overwrote it.
  testsupport::writeFile(home_ / "taken.bin", "already here");

  struct Case {
    const char* name;
    std::string destination;
    bool moved;
  };
  const Case cases[] = {
      {"a free destination", home_ / "fresh.bin", true},
      {"onto an existing file", home_ / "taken.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionOutcome outcome;
    std::shared_ptr<plat::Progress> progress;
    Task task = manager_->downloadTaskWithRequest(
        URLRequest(server.url("/file.bin")), &progress,
        [&](const std::string&, const std::optional<plat::URLResponse>& response) {
          EXPECT_EQ(response->statusCode(), 200);
          return std::optional<std::string>(c.destination);
        },
        outcome.handler());
    task->resume();
    // The notification follows the handler, so once it is here the outcome can be checked without
    // another wait.
    ASSERT_TRUE(runUntil([&] { return completed.countFor(task.get()) == 1; }));
    ASSERT_EQ(outcome.calls, 1);
    // Holds in both rows: the 3000 bytes were received even where the move failed afterwards.
    EXPECT_EQ(progress->completedUnitCount(), 3000);
    const NKSessionTaskCompletion& completion = completionOf(completed.notes.back());
    if (c.moved) {
      EXPECT_FALSE(outcome.error);
      // A download's response object is the path of the moved file, not its contents.
      EXPECT_EQ(outcome.object.value().stringValue(), c.destination);
      EXPECT_EQ(completion.assetPath, c.destination);
      EXPECT_EQ(testsupport::readFile(c.destination), std::string(3000, 'd'));
      EXPECT_EQ(moveFailed.countFor(task.get()), 0u);
      continue;
    }
    // The file stays where it was, the caller hears why, and no path is
    // reported for a file that is not there.
    EXPECT_EQ(testsupport::readFile(c.destination), "already here");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), plat::kFileWriteFileExistsError);
    EXPECT_FALSE(outcome.object);
    EXPECT_FALSE(completion.assetPath);
    EXPECT_EQ(completion.error->code(), plat::kFileWriteFileExistsError);
    EXPECT_EQ(moveFailed.countFor(task.get()), 1u);
  }
}

TEST_F(NKURLSessionManagerTest, TheManagerWideHookMovesTheFileItselfAndAFailedMoveReachesTheCompletion) {
  LoopbackServer server;
  server.serve("/file.bin", Body("hooked bytes", "application/octet-stream"));
  Heard moveFailed(NKSessionDownloadMoveFailedNotification);
  testsupport::writeFile(home_ / "taken.bin", "already here");
  std::string target;
  std::mutex mutex;
  // The path returned here is where the manager moves the download, and it takes the place of the
  // task's own destination block. The lock covers target, which the test changes between rounds.
  manager_->setDownloadTaskDidFinishDownloadingBlock([&](plat::URLSession&, plat::URLSessionTask&, const std::string&) {
    std::lock_guard lock(mutex);
    return std::optional<std::string>(target);
  });
  for (const bool free : {true, false}) {
    SCOPED_TRACE(free ? "free" : "taken");
    {
      std::lock_guard lock(mutex);
      target = free ? home_ / "hooked.bin" : home_ / "taken.bin";
    }
    CompletionOutcome outcome;
    bool destinationAsked = false;
    Task task = manager_->downloadTaskWithRequest(
        URLRequest(server.url("/file.bin")), nullptr,
        [&](const std::string&, const std::optional<plat::URLResponse>&) {
          // Must not run while the manager-wide hook is set; the flag and the absence of never.bin
          // both show that it did not.
          destinationAsked = true;
          return std::optional<std::string>(home_ / "never.bin");
        },
        outcome.handler());
    task->resume();
    ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
    EXPECT_FALSE(destinationAsked);
    EXPECT_FALSE(std::filesystem::exists(home_ / "never.bin"));
    if (free) {
      EXPECT_EQ(testsupport::readFile(home_ / "hooked.bin"), "hooked bytes");
      EXPECT_FALSE(outcome.error);
      // What the object holds here is left open; it just must not be the hook's path. isValue()
      // comes first because the object may hold no value to read.
      EXPECT_FALSE(outcome.object.isValue() && outcome.object.value().stringValue() == home_ / "hooked.bin");
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code(), plat::kFileWriteFileExistsError);
      // Checked without a further wait, so the failed move must have been posted by the time the
      // completion is seen.
      EXPECT_EQ(moveFailed.countFor(task.get()), 1u);
    }
  }
}

TEST_F(NKURLSessionManagerTest, ADownloadCutOffEndsWholeFromItsResumeData) {
  LoopbackServer server;
  // The halves use different digits, so a rest joined at the wrong offset changes the length or
  // moves the point where 1 turns into 2.
  const std::string whole = std::string(3000, '1') + std::string(3000, '2');
  // The quoted tag is the same on both paths, so the rest served by /big-rest counts as belonging
  // to the same entity.
  Body cut(whole, "application/octet-stream", "\"e1\"");
  cut.closeAfter = 2500;
  server.serve("/big", cut);
  server.serve("/big-rest", Body(whole, "application/octet-stream", "\"e1\""));
  CompletionOutcome first;
  manager_->downloadTaskWithRequest(URLRequest(server.url("/big")), nullptr, nullptr, first.handler())->resume();
  ASSERT_TRUE(runUntil([&] { return first.calls == 1; }));
  ASSERT_TRUE(first.error);
  // A download that breaks off hands its resume data to the caller inside the error's user info.
  const Value& resumeData = first.error->userInfo()[plat::kURLSessionDownloadTaskResumeData];
  ASSERT_TRUE(resumeData.isData());
  // The same entity where the rest is asked for (this server's paths cut or not).
  auto data = plat::URLSession::decodeResumeData(resumeData.dataValue());
  ASSERT_TRUE(data);
  // Asking /big again would be cut off again, so the resume data is decoded, pointed at the uncut
  // path and encoded once more.
  data->request.setURL(server.url("/big-rest"));

  CompletionOutcome second;
  std::shared_ptr<plat::Progress> progress;
  const std::string destination = home_ / "whole.bin";
  manager_
      ->downloadTaskWithResumeData(plat::URLSession::encodeResumeData(*data), &progress,
                                   [&](const std::string&, const std::optional<plat::URLResponse>&) {
                                     return std::optional<std::string>(destination);
                                   },
                                   second.handler())
      ->resume();
  ASSERT_TRUE(runUntil([&] { return second.calls == 1; }));
  EXPECT_FALSE(second.error);
  EXPECT_TRUE(testsupport::readFile(destination) == whole);
  // Progress counts the whole file and not just the remainder: with 2500 bytes kept, 3500 are
  // still to come, yet both counts end at 6000.
  EXPECT_EQ(progress->totalUnitCount(), 6000);
  EXPECT_EQ(progress->completedUnitCount(), 6000);
  // The offset is taken from the resume data, as fewer than the 2500 bytes sent may have been kept
  // when the connection closed.
  EXPECT_EQ(server.requests("/big-rest").at(0).header("Range"), "bytes=" + std::to_string(data->offset) + "-");
}

TEST_F(NKURLSessionManagerTest, SuspendAndResumePostButCancelDoesNot) {
  LoopbackServer server;
  Body held("held body", "application/json");
  // The reply stops after 2 bytes, so the task cannot finish by itself while it is being suspended
  // and resumed.
  held.holdAfter = 2;
  server.serve("/held", held);
  Heard resumed(NKSessionTaskResumedNotification);
  Heard suspended(NKSessionTaskSuspendedNotification);
  CompletionOutcome outcome;
  Task task = manager_->dataTaskWithRequest(URLRequest(server.url("/held")), outcome.handler());
  task->resume();
  // Each change is awaited before the next call, so the counts tie a notification to the call that
  // caused it.
  ASSERT_TRUE(runUntil([&] { return resumed.countFor(task.get()) == 1; }));
  task->suspend();
  ASSERT_TRUE(runUntil([&] { return suspended.countFor(task.get()) == 1; }));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return resumed.countFor(task.get()) == 2; }));
  task->cancel();
  ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
  server.release();
  EXPECT_EQ(outcome.error->code(), plat::kURLErrorCancelled);
  // Still two resumes and one suspension, so the cancellation added neither.
  EXPECT_EQ(resumed.countFor(task.get()), 2u);
  EXPECT_EQ(suspended.countFor(task.get()), 1u);
}

TEST_F(NKURLSessionManagerTest, ADataTaskTurnedIntoADownloadKeepsItsDelegate) {
  LoopbackServer server;
  server.serve("/turn", Body("turned into a file", "application/octet-stream"));
  // Answering BecomeDownload makes the session replace the data task with a download task once the
  // response headers are in.
  manager_->setDataTaskDidReceiveResponseBlock(
      [](plat::URLSession&, plat::URLSessionTask&, const plat::URLResponse&) {
        return plat::URLSessionResponseDisposition::BecomeDownload;
      });
  std::shared_ptr<NKURLSessionManagerTaskDelegate> before, after;
  std::mutex mutex;
  manager_->setDataTaskDidBecomeDownloadTaskBlock(
      [&](plat::URLSession&, plat::URLSessionTask& dataTask, plat::URLSessionTask& downloadTask) {
        std::lock_guard lock(mutex);
        // Both lookups are made inside the hook, where the old and the new task are at hand. The
        // old task must already have lost its delegate, so before stays null, and the new one must
        // have it.
        before = manager_->delegateForTask(dataTask);
        after = manager_->delegateForTask(downloadTask);
      });
  CompletionOutcome outcome;
  Task task = manager_->dataTaskWithRequest(URLRequest(server.url("/turn")), outcome.handler());
  // Fetched before the task is resumed, while the delegate is still registered under the data
  // task.
  auto delegate = manager_->delegateForTask(*task);
  task->resume();
  ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(before);
  EXPECT_EQ(after, delegate);  // its completion handler, data and progress
  EXPECT_FALSE(outcome.error);
  // 18 is the length of "turned into a file", so the progress kept counting after the change of
  // task.
  EXPECT_EQ(delegate->downloadProgress->completedUnitCount(), 18);
  EXPECT_TRUE(runUntil([&] { return manager_->registeredDelegateCount() == 0; }));
}

TEST_F(NKURLSessionManagerTest, InvalidatingAndCancellingEmptiesTheRegistryAndPosts) {
  LoopbackServer server;
  Body held("never", "text/plain");
  // One byte arrives and the rest is held, so this task is still running when the session is
  // invalidated.
  held.holdAfter = 1;
  server.serve("/held", held);
  Heard invalidated(NKSessionInvalidatedNotification);
  CompletionOutcome outcome;
  manager_->dataTaskWithRequest(URLRequest(server.url("/held")), outcome.handler())->resume();
  manager_->dataTaskWithRequest(URLRequest(server.url("/held")), nullptr);  // never resumed
  // A task is registered when it is created, so the one never resumed counts too.
  EXPECT_EQ(manager_->registeredDelegateCount(), 2u);
  EXPECT_EQ(manager_->tasks().size(), 2u);
  manager_->invalidateSessionCancelingTasks(true);
  ASSERT_TRUE(runUntil([&] { return invalidated.countFor(manager_->session().get()) == 1; }));
  // Not waited for: the registry has to be empty by the time the invalidation is heard, including
  // the entry of the task that never started.
  EXPECT_EQ(manager_->registeredDelegateCount(), 0u);
  ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
  EXPECT_EQ(outcome.error->code(), plat::kURLErrorCancelled);
  // An invalidated session makes no more tasks, and the manager passes that on as null instead of
  // failing later.
  EXPECT_FALSE(manager_->dataTaskWithRequest(URLRequest(server.url("/held")), nullptr));
  server.release();
}

TEST_F(NKURLSessionManagerTest, TrustIsDecidedByThePolicyAtBothLevelsAndANamedHostReachesTheLoopbackServer) {
  const TestCertificates& certificates = TestCertificates::shared();
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  using Disposition = plat::URLSessionAuthChallengeDisposition;
  // Builds a server trust challenge by hand, so the decision can be checked without a handshake.
  // The intermediate goes with each leaf, even the self-signed one, which it does not help.
  auto challengeFor = [&](const testsupport::TestIdentity& identity, const std::string& host) {
    plat::URLProtectionSpace space;
    space.host = host;
    space.port = 443;
    space.protocol = "https";
    space.authenticationMethod = plat::kURLAuthenticationMethodServerTrust;
    space.serverTrust = std::make_shared<plat::ServerTrust>(
        std::vector<std::string>{identity.certificateDer, certificates.intermediateDer}, host);
    return plat::URLAuthenticationChallenge(space, 0);
  };
  struct Case {
    const char* name;
    const testsupport::TestIdentity& identity;
    Disposition expected;
  };
  const Case cases[] = {
      {"a leaf for the host", certificates.good, Disposition::UseCredential},
      {"a leaf for another host", certificates.otherHost, Disposition::CancelAuthenticationChallenge},
      {"a self-signed leaf", certificates.selfSigned, Disposition::CancelAuthenticationChallenge},
  };
  plat::URLSession& session = *manager_->session();
  // Never resumed, so the address is not contacted; the task is just an argument for the
  // task-level callback.
  auto task = session.dataTaskWithRequest(URLRequest("https://127.0.0.1/"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No hook is set, so both levels fall back on the security policy and must give the same
    // answer.
    auto atSession = manager_->didReceiveChallenge(session, challengeFor(c.identity, "127.0.0.1"));
    auto atTask = manager_->taskDidReceiveChallenge(session, *task, challengeFor(c.identity, "127.0.0.1"));
    for (const auto& answer : {atSession, atTask}) {
      EXPECT_EQ(answer.disposition, c.expected);
      // A credential comes with acceptance only; a cancelled challenge carries none.
      EXPECT_EQ(answer.credential.has_value(), c.expected == Disposition::UseCredential);
    }
  }
  // A password challenge has no server trust for the policy to judge, so both levels leave it to
  // the default handling.
  plat::URLProtectionSpace login;
  login.authenticationMethod = plat::kURLAuthenticationMethodHTTPBasic;
  EXPECT_EQ(manager_->didReceiveChallenge(session, plat::URLAuthenticationChallenge(login, 0)).disposition,
            Disposition::PerformDefaultHandling);
  EXPECT_EQ(manager_->taskDidReceiveChallenge(session, *task, plat::URLAuthenticationChallenge(login, 0)).disposition,
            Disposition::PerformDefaultHandling);
  task->cancel();

  // The same over the wire, under a name pointed at the loopback server.
  for (const bool rightName : {true, false}) {
    SCOPED_TRACE(rightName ? "the leaf names the host" : "the leaf names another host");
    // The client asks for zelvo.test in both rounds; only the name in the server's leaf changes.
    LoopbackServer server(TestCertificates::leafFor({rightName ? "zelvo.test" : "elsewhere.test"}));
    server.serve("/named.json", Body(R"({"ok": true})", "application/json"));
    // Sends connections for this name and port to the loopback address, so no name lookup is
    // needed. The same pair is needed to remove it below.
    plat::setHostOverride("zelvo.test", server.port(), "127.0.0.1");
    CompletionOutcome outcome;
    manager_->dataTaskWithRequest(URLRequest("https://zelvo.test:" + std::to_string(server.port()) + "/named.json"),
                                  outcome.handler())
        ->resume();
    ASSERT_TRUE(runUntil([&] { return outcome.calls == 1; }));
    plat::removeHostOverride("zelvo.test", server.port());
    if (rightName) {
      EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
      EXPECT_TRUE(outcome.object.value()["ok"].boolValue());
      // The override changes where the connection goes, not what is asked for: the server still
      // sees the name and not 127.0.0.1.
      EXPECT_EQ(server.requests("/named.json").at(0).header("Host"), "zelvo.test:" + std::to_string(server.port()));
    } else {
      ASSERT_TRUE(outcome.error);
      // Refused trust reaches the caller as a cancellation. It ends the handshake before a request
      // is sent, hence no hits on the server.
      EXPECT_EQ(outcome.error->code(), plat::kURLErrorCancelled);
      EXPECT_EQ(server.hits("/named.json"), 0);
    }
  }
}

TEST_F(NKURLSessionManagerTest, ACopyKeepsTheConfigurationAndPolicyAndAnArchiveTheConfiguration) {
  // The settings below are changed from the preset, so equal configurations later show that the
  // values were carried over and not created anew.
  plat::URLSessionConfiguration configuration = plat::URLSessionConfiguration::ephemeralSessionConfiguration();
  configuration.timeoutIntervalForRequest = 12;
  configuration.maximumDataTaskBodyLength = 1 << 20;
  configuration.HTTPAdditionalHeaders.set("X-Tuner", "zelvo");
  auto manager = NKURLSessionManager::create(configuration);
  auto pinned = NKSecurityPolicy::policyWithPinningMode(NKSSLPinningModeCertificate);
  manager->setSecurityPolicy(pinned);
  manager->setTaskDidCompleteBlock([](plat::URLSession&, plat::URLSessionTask&, const std::optional<plat::Error>&) {});
  manager->setDataTaskDidReceiveResponseBlock(
      [](plat::URLSession&, plat::URLSessionTask&, const plat::URLResponse&) {
        return plat::URLSessionResponseDisposition::Allow;
      });

  auto copy = manager->copy();
  // The copy has a session of its own, so ending one manager's session leaves the other's running;
  // that is why each is invalidated separately at the end.
  EXPECT_NE(copy->session(), manager->session());
  EXPECT_EQ(copy->session()->configuration(), configuration);
  EXPECT_EQ(copy->securityPolicy(), pinned);
  // Hooks are not copied. Whether the manager answers this callback depends on the hook being set,
  // so the original answers it and the copy does not.
  EXPECT_FALSE(copy->respondsToCallback(plat::URLSessionDelegate::OptionalCallback::DidReceiveResponse));
  EXPECT_TRUE(manager->respondsToCallback(plat::URLSessionDelegate::OptionalCallback::DidReceiveResponse));

  plat::KeyedArchiver archiver;
  // Secure coding is required on both sides, so the item below is decoded against a list of
  // permitted class names.
  archiver.setRequiresSecureCoding(true);
  archiver.encodeObject("manager", *manager);
  auto unarchiver = plat::KeyedUnarchiver::create(archiver.finishEncoding(), plat::KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(unarchiver);
  unarchiver->setRequiresSecureCoding(true);
  auto item = unarchiver->topLevel().decodeItemOfClasses("manager", {"NKURLSessionManager"});
  ASSERT_TRUE(item);
  auto decoded = NKURLSessionManager::decode(std::get<plat::KeyedUnarchiver::ObjectDecoder>(*item));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->session()->configuration(), configuration);
  // The policy is not part of the archive: the original pins certificates, while the decoded
  // manager starts with the default mode.
  EXPECT_EQ(decoded->securityPolicy()->SSLPinningMode(), NKSSLPinningModeNone);
  // TearDown ends only the fixture's manager, so the three made here have to be ended by the test.
  invalidate(manager);
  invalidate(copy);
  invalidate(decoded);
}

}  // namespace
