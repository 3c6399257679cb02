/*
 * Drives URLSession end to end: each test makes tasks, resumes them and checks what the delegate
 * was told and, where it matters, what the server received. The fixture owns a temporary home, a
 * session and a Recorder that turns delegate calls into text events. A test resumes a task, blocks
 * until its "complete <id>" event is recorded, and only then reads the stored body, error or file
 * contents. Recorder state is guarded by one mutex, which callbacks and waiting tests share. Tests
 * that need another configuration or delegate build a second session and invalidate it themselves.
 */
#include "net/URLSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "foundation/Home.h"
#include "foundation/KeyedArchive.h"
#include "net/URLArchiving.h"
#include "net/URLError.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempDir.h"

// Sessions load from servers started here on 127.0.0.1; waits are on the
// recorded state, bounded by a deadline a passing run never reaches.
namespace {

using plat::URLRequest;
using plat::URLResponse;
using plat::URLSession;
using plat::URLSessionTask;
using plat::Value;
using testsupport::Body;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

constexpr auto kBound = std::chrono::seconds(20);

URLRequest post(const std::string& url) {
  URLRequest request(url);
  request.setHTTPMethod("POST");
  return request;
}

// Records every delegate call, in order, as text; answers as told.
class Recorder : public plat::URLSessionDelegate {
 public:
  // The claim flags decide what respondsToCallback answers; the other settings decide what the
  // callback then returns. With both claims off, redirects and responses leave no event, so a
  // plain run records little beyond its completion.
  bool claimRedirects = false;
  bool followRedirects = true;
  bool claimResponses = false;
  plat::URLSessionResponseDisposition disposition = plat::URLSessionResponseDisposition::Allow;
  // Left empty, needNewBodyStream answers null. A test whose upload may be replayed has to set
  // this before resuming the task.
  std::function<std::shared_ptr<plat::InputStream>()> newBodyStream;
  std::function<void(const std::string&)> onDownloaded;

  // Only these two callbacks can be claimed. Anything else answers false, even where the Recorder
  // overrides the method, so a new optional callback needs its own flag here before a test can see
  // it.
  bool respondsToCallback(OptionalCallback callback) const override {
    if (callback == OptionalCallback::WillPerformHTTPRedirection) return claimRedirects;
    if (callback == OptionalCallback::DidReceiveResponse) return claimResponses;
    return false;
  }
  void didBecomeInvalid(URLSession&, const std::optional<plat::Error>&) override { note("invalid"); }
  std::optional<URLRequest> willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse& response,
                                                       const URLRequest& proposed) override {
    note("redirect " + std::to_string(response.statusCode()));
    // Returning nullopt refuses the redirect, which leaves the 3xx response itself as the answer
    // to the task.
    if (!followRedirects) return std::nullopt;
    return proposed;
  }
  std::shared_ptr<plat::InputStream> needNewBodyStream(URLSession&, URLSessionTask&) override {
    note("new body stream");
    return newBodyStream ? newBodyStream() : nullptr;
  }
  // Keeps just the latest report and drops the per-call byte count, so after completion lastSent
  // holds the final total and the expected length. No event is noted, because the number of
  // reports depends on how the body was split up.
  void didSendBodyData(URLSession&, URLSessionTask&, int64_t, int64_t total, int64_t expected) override {
    std::lock_guard lock(mutex_);
    lastSent = {total, expected};
  }
  plat::URLSessionResponseDisposition didReceiveResponse(URLSession&, URLSessionTask&, const URLResponse&) override {
    note("response");
    return disposition;
  }
  // Both identifiers go into the event, as in "became download 3->4", since the download carries
  // on under a task of its own.
  void didBecomeDownloadTask(URLSession&, URLSessionTask& data, URLSessionTask& download) override {
    note("became download " + std::to_string(data.taskIdentifier()) + "->" +
         std::to_string(download.taskIdentifier()));
  }
  // Pieces are joined in arrival order and are never cleared, so body runs on across all data
  // tasks of one Recorder. A test that checks it after a second data task would see both replies.
  void didReceiveData(URLSession&, URLSessionTask&, const Value::Data& data) override {
    std::lock_guard lock(mutex_);
    body.append(data.begin(), data.end());
  }
  void didWriteData(URLSession&, URLSessionTask&, int64_t, int64_t total, int64_t expected) override {
    std::lock_guard lock(mutex_);
    lastWritten = {total, expected};
  }
  void didResumeAtOffset(URLSession&, URLSessionTask&, int64_t offset, int64_t expected) override {
    note("resumed at " + std::to_string(offset) + " of " + std::to_string(expected));
  }
  // The file has to be read inside this callback, as it is removed afterwards. The event is noted
  // last, so a test woken by "downloaded" finds the contents and path already stored.
  void didFinishDownloadingToURL(URLSession&, URLSessionTask&, const std::string& location) override {
    {
      std::lock_guard lock(mutex_);
      downloaded = testsupport::readFile(location);
      downloadPath = location;
    }
    if (onDownloaded) onDownloaded(location);
    note("downloaded");
  }
  // The error is stored before the event is noted; in the other order a waiting test could wake
  // and read no error for a failed task. The inner block releases the mutex first, because note()
  // locks it again and std::mutex is not recursive.
  void didCompleteWithError(URLSession&, URLSessionTask& task, const std::optional<plat::Error>& error) override {
    {
      std::lock_guard lock(mutex_);
      errors[task.taskIdentifier()] = error;
    }
    note("complete " + std::to_string(task.taskIdentifier()));
  }

  // Takes the mutex itself, so it must not be called with mutex_ held.
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
    changed_.notify_all();
  }
  // Searches the whole history, so an event that came before the call counts and the wait returns
  // at once. It also means a repeated text such as "downloaded" cannot tell a second occurrence
  // from the first; completion events avoid that by carrying the task identifier. Returns false
  // when the bound runs out.
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  }
  // Hands out a copy, so a test can index into it while callbacks go on adding events.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return events;
  }

  // Public because the fixture and some tests lock it directly to read the fields below.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events;
  std::string body;
  std::string downloaded;
  std::string downloadPath;
  std::pair<int64_t, int64_t> lastSent{0, 0};
  std::pair<int64_t, int64_t> lastWritten{0, 0};
  // Keyed by task identifier. A present entry holding nullopt means the task completed without an
  // error.
  std::map<uint64_t, std::optional<plat::Error>> errors;
};

class URLSessionTest : public ::testing::Test {
 protected:
  // Every test gets an empty home directory and a fresh Recorder, so neither files nor events
  // carry over from one test to the next.
  void SetUp() override {
    plat::setHomeDirectory(home_.path());
    recorder_ = std::make_shared<Recorder>();
    session_ = URLSession::sessionWithConfiguration(plat::URLSessionConfiguration::defaultSessionConfiguration(),
                                                    recorder_, nullptr);
  }
  // Waiting for "invalid" makes sure the session has finished with its tasks before the home
  // directory is taken away. A test that has already invalidated session_ passes straight through,
  // as the event is in the history. The home directory and the anchors are set through static or
  // free functions and outlive the fixture, so they are put back here.
  void TearDown() override {
    session_->invalidateAndCancel();
    EXPECT_TRUE(recorder_->waitFor("invalid"));
    session_.reset();
    plat::setHomeDirectory("");
    plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
  }
  std::string complete(const URLSession::Task& task) { return "complete " + std::to_string(task->taskIdentifier()); }
  // Call this only after the task's completion event: operator[] inserts an empty entry for an
  // unknown identifier, which reads the same as success.
  std::optional<plat::Error> errorOf(const URLSession::Task& task) {
    std::lock_guard lock(recorder_->mutex_);
    return recorder_->errors[task->taskIdentifier()];
  }

  // Declared first and so destroyed last, after the session and the Recorder are gone.
  testsupport::TempDir home_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<URLSession> session_;
};

TEST_F(URLSessionTest, ADataTaskStartsSuspendedRunsOnResumeAndCompletesWithItsBody) {
  LoopbackServer server;
  server.serve("/data", Body("twelve bytes"));
  URLSession::Task task = session_->dataTaskWithRequest(URLRequest(server.url("/data")));
  std::vector<URLSessionTask::State> states;
  std::mutex statesMutex;
  // The observer may run on another thread, hence the separate mutex. It is added while the task
  // is still suspended, and that starting state is not reported, so the list checked below begins
  // with Running.
  task->addStateObserver([&](URLSessionTask& t) {
    std::lock_guard lock(statesMutex);
    states.push_back(t.state());
  });
  EXPECT_EQ(task->state(), URLSessionTask::State::Suspended);
  // Creating the task must not touch the network; the request goes out only after resume().
  EXPECT_EQ(server.hits("/data"), 0);
  task->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(task)));
  EXPECT_FALSE(errorOf(task));
  EXPECT_EQ(recorder_->body, "twelve bytes");
  EXPECT_EQ(task->response()->statusCode(), 200);
  // "twelve bytes" is 12 characters long, so the count must match the body exactly.
  EXPECT_EQ(task->countOfBytesReceived(), 12);
  std::lock_guard lock(statesMutex);
  EXPECT_EQ(states, (std::vector<URLSessionTask::State>{URLSessionTask::State::Running,
                                                        URLSessionTask::State::Completed}));
}

TEST_F(URLSessionTest, UploadsSendTheirBodyAndAStreamIsAskedForAgainAfterA307) {
  LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> bodies;
  server.handle("/upload", [&](const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    bodies.push_back(r.body);
    return Reply(200, "ok");
  });
  // A 307 keeps the method and the body, so the POST has to be sent again in full. This path does
  // not go through the handler above, so only the body that reaches /upload is recorded.
  server.redirect("/moved", "/upload", 307);
  testsupport::writeFile(home_ / "body.bin", std::string(300, 'f'));

  struct Case {
    const char* name;
    std::function<URLSession::Task()> make;
    std::string body;
    // Bytes and files have a length known up front. For a stream the task reports the unknown
    // marker, even though the request carries a Content-Length.
    int64_t expectedToSend;
  };
  const std::string thousand(1000, 's');
  const Case cases[] = {
      {"from bytes", [&] { return session_->uploadTaskWithRequest(post(server.url("/upload")), Value::Data(5, 'd')); },
       "ddddd", 5},
      {"from a file", [&] { return session_->uploadTaskWithRequest(post(server.url("/upload")), home_ / "body.bin"); },
       std::string(300, 'f'), 300},
      {"from a stream, redirected", [&] {
         URLRequest request = post(server.url("/moved"));
         request.setHTTPBodyStream(plat::InputStream::withData(thousand));
         request.setValue("1000", "Content-Length");
         // A stream already read from cannot be sent twice, so the session asks the delegate for a
         // new one. This one yields the same 1000 bytes, which lets the body check below treat all
         // three cases alike.
         recorder_->newBodyStream = [&] { return plat::InputStream::withData(thousand); };
         return session_->uploadTaskWithStreamedRequest(request);
       },
       thousand, plat::kURLSessionTransferSizeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Locked in its own block because the handler needs the same mutex while the task runs;
      // holding it across the wait would block the server until the bound ran out.
      std::lock_guard lock(mutex);
      bodies.clear();
    }
    URLSession::Task task = c.make();
    EXPECT_EQ(task->kind(), URLSessionTask::Kind::Upload);
    EXPECT_EQ(task->countOfBytesExpectedToSend(), c.expectedToSend);
    task->resume();
    ASSERT_TRUE(recorder_->waitFor(complete(task)));
    // The message after << is evaluated only when the check fails, so the optional is not
    // dereferenced for a task without an error.
    EXPECT_FALSE(errorOf(task)) << errorOf(task)->localizedDescription();
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not a thousand characters.
    EXPECT_TRUE(bodies[0] == c.body) << bodies[0].size();
    // For the redirected stream the total must be 1000, the size of one body; a count that added
    // up both hops would fail here.
    EXPECT_EQ(recorder_->lastSent, std::make_pair(static_cast<int64_t>(c.body.size()), c.expectedToSend));
  }
  // Only the redirected case can have caused this event, since the other two uploads bring a body
  // that can be read again.
  EXPECT_TRUE(recorder_->waitFor("new body stream"));
}

TEST_F(URLSessionTest, ADownloadHandsOverItsFileAndRemovesWhatIsLeft) {
  LoopbackServer server;
  server.serve("/file", Body(std::string(5000, 'x')));
  URLSession::Task task = session_->downloadTaskWithRequest(URLRequest(server.url("/file")));
  task->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(task)));
  EXPECT_FALSE(errorOf(task));
  EXPECT_EQ(recorder_->downloaded, std::string(5000, 'x'));
  // The last progress report must have reached the full length, with the expected size taken as
  // 5000 as well.
  EXPECT_EQ(recorder_->lastWritten, std::make_pair(int64_t{5000}, int64_t{5000}));
  // The Recorder read the file during the callback and left it in place, so its absence now shows
  // that the session removed it.
  EXPECT_FALSE(std::filesystem::exists(recorder_->downloadPath));
  EXPECT_EQ(std::filesystem::path(recorder_->downloadPath).parent_path(), plat::temporaryDirectory());
}

TEST_F(URLSessionTest, ADownloadCutOffGoesOnFromItsResumeDataWithRangeAndIfRange) {
  LoopbackServer server;
  // Two different halves make a wrong join visible: adding the whole reply to a first part of 4000
  // bytes would give 12000, and a lost part would give fewer than 8000.
  const std::string whole = std::string(4000, 'a') + std::string(4000, 'b');
  Body cut(whole, "application/octet-stream", "\"v1\"");
  // The reply breaks off after 4000 of 8000 bytes, so the task fails with something on disk to go
  // on from. The quoted "v1" tag is what later lets the server confirm that the entity has not
  // changed.
  cut.closeAfter = 4000;
  server.serve("/big", cut);
  URLSession::Task first = session_->downloadTaskWithRequest(URLRequest(server.url("/big")));
  first->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(first)));
  auto error = errorOf(first);
  ASSERT_TRUE(error);
  // The failed download hands its resume data over inside the error; the delegate gets no separate
  // call for it.
  const Value& resumeData = error->userInfo()[plat::kURLSessionDownloadTaskResumeData];
  ASSERT_TRUE(resumeData.isData());
  auto decoded = URLSession::decodeResumeData(resumeData.dataValue());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->validator, "\"v1\"");

  // The same entity, whole, where the rest is asked for.
  server.serve("/big-again", Body(whole, "application/octet-stream", "\"v1\""));
  // Pointing the request at a second path gives a reply that is not cut off, and keeps the
  // recorded requests there to the resumed one alone.
  decoded->request.setURL(server.url("/big-again"));
  URLSession::Task second = session_->downloadTaskWithResumeData(URLSession::encodeResumeData(*decoded));
  ASSERT_TRUE(second->originalRequest());
  second->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(second)));
  EXPECT_FALSE(errorOf(second)) << errorOf(second)->localizedDescription();
  EXPECT_TRUE(recorder_->downloaded == whole) << recorder_->downloaded.size();
  const auto requests = server.requests("/big-again");
  ASSERT_EQ(requests.size(), 1u);
  // The offset is taken from the resume data and not fixed at 4000, so the test does not depend on
  // how many bytes were written before the break. With 4000 the header reads "bytes=4000-", an
  // open range up to the end.
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(decoded->offset) + "-");
  EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
  EXPECT_TRUE(recorder_->waitFor("resumed at " + std::to_string(decoded->offset) + " of 8000"));
}

TEST_F(URLSessionTest, ResumeDataThatNamesAnythingButOurOwnDownloadFileIsRefused) {
  testsupport::writeFile(home_ / "secret", "keep me");
  // Builds well-formed resume data around one bad field, so each case below is refused for that
  // field and not for a broken archive.
  auto archive = [](const std::string& file, int64_t offset, const std::string& validator) {
    URLSession::ResumeData data{URLRequest("http://127.0.0.1:1/x"), file, offset, validator};
    return URLSession::encodeResumeData(data);
  };
  // The file must be a plain name of the download kind, with no way out of its directory. The
  // validator is sent back as an If-Range header, where a line break would begin a header of its
  // own. An offset of 0 leaves nothing to resume.
  const std::pair<const char*, Value::Data> cases[] = {
      {"a path outside", archive("../secret", 3, "\"v\"")},
      {"an absolute path", archive("/etc/passwd", 3, "\"v\"")},
      {"a validator with a line break", archive("download-abcdef.tmp", 3, "\"v\"\r\nX-Evil: 1")},
      {"no offset", archive("download-abcdef.tmp", 0, "\"v\"")},
      {"bytes that are no archive", Value::Data{'n', 'o'}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(URLSession::decodeResumeData(bytes));
    // Refused data still yields a task, and the failure arrives through the delegate after
    // resume(), so callers handle it like any other failed download.
    URLSession::Task task = session_->downloadTaskWithResumeData(bytes);
    task->resume();
    ASSERT_TRUE(recorder_->waitFor(complete(task)));
    auto error = errorOf(task);
    ASSERT_TRUE(error);
    // This test starts no server, so the exact code matters: it shows that the task failed over
    // its file and not over a connection.
    EXPECT_EQ(error->code(), plat::kURLErrorCannotOpenFile);
  }
  // A good name whose file is missing fails the same way.
  URLSession::Task missing = session_->downloadTaskWithResumeData(archive("download-abcdef.tmp", 3, "\"v\""));
  missing->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(missing)));
  EXPECT_EQ(errorOf(missing)->code(), plat::kURLErrorCannotOpenFile);
  // The file outside must be neither used nor removed, even though one archive named it.
  EXPECT_EQ(testsupport::readFile(home_ / "secret"), "keep me");
}

TEST_F(URLSessionTest, OptionalCallbacksAreMadeOnlyWhenClaimed) {
  LoopbackServer server;
  server.serve("/target", Body("arrived"));
  server.redirect("/start", "/target", 302);
  // Unclaimed: the redirect is followed and the response allowed without a word.
  URLSession::Task quiet = session_->dataTaskWithRequest(URLRequest(server.url("/start")));
  quiet->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(quiet)));
  EXPECT_EQ(recorder_->body, "arrived");
  EXPECT_EQ(recorder_->snapshot(), std::vector<std::string>{complete(quiet)});

  // Claimed: the redirect is refused (its response is the answer), then the
  // response turns the task into a download.
  recorder_->claimRedirects = true;
  // With the redirect refused, the 302 goes on to didReceiveResponse, and it is that reply's body
  // which ends up in the download file.
  recorder_->followRedirects = false;
  recorder_->claimResponses = true;
  recorder_->disposition = plat::URLSessionResponseDisposition::BecomeDownload;
  URLSession::Task turned = session_->dataTaskWithRequest(URLRequest(server.url("/start")));
  turned->resume();
  // The new task's identifier is not known here, so the event is matched by its beginning only;
  // rfind with position 0 tests for a prefix.
  const std::string became = "became download " + std::to_string(turned->taskIdentifier()) + "->";
  // The download finishes under a different identifier, so waiting on complete(turned) would be
  // waiting on the wrong task.
  ASSERT_TRUE(recorder_->waitFor("downloaded"));
  auto events = recorder_->snapshot();
  // Index 0 is the completion of the quiet task, followed by redirect, response, became download
  // and downloaded. The download's own completion may or may not have been recorded yet, hence at
  // least five.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[1], "redirect 302");
  EXPECT_EQ(events[2], "response");
  EXPECT_EQ(events[3].rfind(became, 0), 0u) << events[3];
  EXPECT_EQ(turned->state(), URLSessionTask::State::Completed);
  EXPECT_EQ(server.hits("/target"), 1);  // only the unclaimed run got there
}

TEST_F(URLSessionTest, ADataTaskPastItsCeilingFailsWhileADownloadIsNotBoundByIt) {
  LoopbackServer server;
  server.serveRepeated("/endless", "data ");
  // 1 << 20 is 1048576 bytes, sixteen times the 65536 byte ceiling set further down, while
  // /endless is given no length and so can only be ended by the client.
  server.serveRepeated("/large", "file ", 1 << 20);

  // The default session holds the default ceiling.
  URLSession::Task endless = session_->dataTaskWithRequest(URLRequest(server.url("/endless")));
  endless->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(endless)));
  ASSERT_TRUE(errorOf(endless));
  EXPECT_EQ(errorOf(endless)->code(), plat::kURLErrorDataLengthExceedsMaximum);
  // Body data may reach the delegate before the task fails, but never more than the ceiling in
  // total.
  EXPECT_LE(recorder_->body.size(), plat::kDefaultReplyCeiling);

  // A Recorder of its own starts with an empty body, so the size check below is not thrown off by
  // what /endless delivered.
  auto recorder = std::make_shared<Recorder>();
  plat::URLSessionConfiguration configuration = plat::URLSessionConfiguration::defaultSessionConfiguration();
  configuration.maximumDataTaskBodyLength = 64 << 10;
  auto session = URLSession::sessionWithConfiguration(configuration, recorder, nullptr);
  URLSession::Task large = session->dataTaskWithRequest(URLRequest(server.url("/large")));
  large->resume();
  ASSERT_TRUE(recorder->waitFor("complete " + std::to_string(large->taskIdentifier())));
  EXPECT_LE(recorder->body.size(), size_t{64} << 10);
  {
    // errorOf() reads the fixture's Recorder, so this one is locked and read directly.
    std::lock_guard lock(recorder->mutex_);
    ASSERT_TRUE(recorder->errors[large->taskIdentifier()]);
    EXPECT_EQ(recorder->errors[large->taskIdentifier()]->code(), plat::kURLErrorDataLengthExceedsMaximum);
  }

  // The same reply taken on as a download goes whole to its file.
  recorder->claimResponses = true;
  recorder->disposition = plat::URLSessionResponseDisposition::BecomeDownload;
  URLSession::Task turned = session->dataTaskWithRequest(URLRequest(server.url("/large")));
  turned->resume();
  ASSERT_TRUE(recorder->waitFor("downloaded"));
  // All 1048576 bytes arrive although the session's data ceiling is still 65536: turning into a
  // download lifts the limit for that reply.
  EXPECT_EQ(recorder->downloaded.size(), size_t{1} << 20);
  // TearDown only looks after session_, so this session has to be ended here.
  session->invalidateAndCancel();
  EXPECT_TRUE(recorder->waitFor("invalid"));
}

TEST_F(URLSessionTest, ServerTrustGoesToTheSessionAndACancelledChallengeFailsTheTask) {
  const auto& certificates = testsupport::TestCertificates::shared();
  // The test authority becomes the only system anchor, which is what lets the server's certificate
  // pass without the delegate taking part. TearDown restores the setting.
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{certificates.authorityDer});
  LoopbackServer server(certificates.good);
  server.serve("/secure", Body("sealed"));
  // The default answer lets the (test) system anchors decide.
  URLSession::Task trusted = session_->dataTaskWithRequest(URLRequest(server.url("/secure")));
  trusted->resume();
  ASSERT_TRUE(recorder_->waitFor(complete(trusted)));
  EXPECT_FALSE(errorOf(trusted));
  EXPECT_EQ(recorder_->body, "sealed");

  // Needs a session of its own, as a delegate is fixed when the session is made. It cancels every
  // challenge and keeps just the final error.
  class Refuser : public plat::URLSessionDelegate {
   public:
    plat::URLSessionChallengeAnswer didReceiveChallenge(URLSession&, const plat::URLAuthenticationChallenge&) override {
      return {plat::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt};
    }
    void didCompleteWithError(URLSession&, URLSessionTask&, const std::optional<plat::Error>& e) override {
      std::lock_guard lock(mutex);
      error = e;
      done = true;
      cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    // Kept apart from error, because an empty error could mean either success or a task that has
    // not finished.
    bool done = false;
    std::optional<plat::Error> error;
  };
  auto refuser = std::make_shared<Refuser>();
  auto session = URLSession::sessionWithConfiguration(plat::URLSessionConfiguration::defaultSessionConfiguration(),
                                                      refuser, nullptr);
  // The returned handle is dropped straight away, so the test also relies on the session keeping a
  // running task alive until it completes.
  session->dataTaskWithRequest(URLRequest(server.url("/secure")))->resume();
  {
    std::unique_lock lock(refuser->mutex);
    ASSERT_TRUE(refuser->cv.wait_for(lock, kBound, [&] { return refuser->done; }));
    ASSERT_TRUE(refuser->error);
    EXPECT_EQ(refuser->error->code(), plat::kURLErrorCancelled);
  }
  session->invalidateAndCancel();
  // The one hit is from the trusted task: after a cancelled challenge the request itself must not
  // be sent.
  EXPECT_EQ(server.hits("/secure"), 1);
}

TEST_F(URLSessionTest, InvalidationWaitsForRunningTasksOrCancelsThemAndThenLetsTheDelegateGo) {
  LoopbackServer server;
  Body held("slow body", "text/plain");
  // The server stops after "slow" until release() is called, which keeps the task running while
  // the session is being invalidated.
  held.holdAfter = 4;
  server.serve("/held", held);
  URLSession::Task task = session_->dataTaskWithRequest(URLRequest(server.url("/held")));
  task->resume();
  session_->finishTasksAndInvalidate();
  // A session on its way out makes no new tasks and returns null, so callers must check the result
  // before resuming it.
  EXPECT_FALSE(session_->dataTaskWithRequest(URLRequest(server.url("/held"))));
  // Released only now, so "invalid" can come only after the held task has received the rest of its
  // body.
  server.release();
  ASSERT_TRUE(recorder_->waitFor("invalid"));
  EXPECT_FALSE(errorOf(task));
  EXPECT_EQ(recorder_->body, "slow body");
  // The session lets go of its delegate once the call has returned.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (recorder_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The one reference left is recorder_ itself. Polling is needed because "invalid" is noted from
  // inside the delegate call, while the session still holds its reference.
  EXPECT_EQ(recorder_.use_count(), 1);
  EXPECT_FALSE(session_->delegate());

  // A second session: invalidating and cancelling ends a held task at once.
  auto recorder = std::make_shared<Recorder>();
  auto session = URLSession::sessionWithConfiguration(plat::URLSessionConfiguration::defaultSessionConfiguration(),
                                                      recorder, nullptr);
  Body stuck("never", "text/plain");
  stuck.holdAfter = 1;
  server.serve("/stuck", stuck);
  URLSession::Task stuckTask = session->dataTaskWithRequest(URLRequest(server.url("/stuck")));
  stuckTask->resume();
  session->invalidateAndCancel();
  // The server has not been released, so only the cancellation can have ended the task. Its
  // completion must be delivered before "invalid", or there would be no error to read on the next
  // line.
  ASSERT_TRUE(recorder->waitFor("invalid"));
  EXPECT_EQ(recorder->errors[stuckTask->taskIdentifier()]->code(), plat::kURLErrorCancelled);
  // Comes after the checks, since an earlier release could let the reply finish and the task
  // succeed.
  server.release();
  session.reset();
}

}  // namespace
