/*
 * Follows a report from the sender's store to the server's answer, over loopback and on the real
 * clock. A report is stored as a block, a task posts it, and the answer settles the rest: success
 * drops the block and takes in the reply's cookies, while a failure leaves the block for a later
 * try. Upload tests reach the sender object through the client's queue and turn the main run loop
 * themselves, because uploads advance only there. The other tests drive single parts directly:
 * tasks, URL building, reachability flags, reply parsing and the heartbeat timer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "support/ZephraBytes.h"
#include "support/ZephraFieldReader.h"
#include "support/ZephraFixture.h"
#include "analytics/zephra/ZephraDataSender.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraHeartBeater.h"
#include "analytics/zephra/ZephraHttpAsyncTask.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraReachability.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUploads.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "net/HostOverride.h"
#include "net/NetworkReachability.h"
#include "net/URLError.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using Data = plat::Value::Data;
using testsupport::Reply;

using zephratest::bytes;

// Turns a delay into a deadline on the monotonic clock. The cast is needed because a duration
// counted in double does not convert by itself to a clock with integer ticks.
std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// A cookie chunk: type 286, two unused fields, the cookies, a trailing field.
Data cookieChunk(const std::vector<std::pair<std::string, std::string>>& cookies, bool trailer = true) {
  // 0x01 0x1E is 1 * 256 + 30 = 286, high byte first. The count and the lengths that follow are
  // also two bytes each: one cookie {"a", "1"} gives 8 + 2 + 3 + 3 + 2 = 18 bytes with the
  // trailer.
  Data out{0x01, 0x1E, 0, 0, 0, 0, 0, 0};
  out.push_back(0);
  // The high byte before it is fixed at 0, so the count, and likewise each length, must stay below
  // 256 or the cast cuts it.
  out.push_back(static_cast<uint8_t>(cookies.size()));
  for (const auto& [key, value] : cookies) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  if (trailer) out.insert(out.end(), {0, 0});
  return out;
}

// Uploads against a server of the test's own, on the real clock: the
// client's upload side as the program has it, on a queue of the test's.
class ZephraUpload : public zephratest::ZephraFixture {
 protected:
  ZephraUpload() {
    // Sockets and the time limits of the waits run in real time, so the clock is switched before
    // the client is set up.
    plat::Clock::useRealTime();
    ZephraUploads::install(nullptr);
    ZephraImpl::setupInstanceForApiKey("KEY");
    ZephraNetworkUtil::setServerURL(server_.url("/report"));
    // An empty job: it waits for its turn on the client's queue and asserts that there is a sender
    // before the test begins.
    sync([](ZephraDataSender&) {});
  }
  ~ZephraUpload() override {
    ZephraImpl::cleanup();
    ZephraDataSender::cleanup();
    // The last error and the transport switch are static, so a value left here would be seen by
    // the next test.
    ZephraNetworkUtil::setLastNetworkOperationError(std::nullopt);
    ZephraNetworkUtil::setSecureTransportEnabled(false);
  }

  // Runs the work on the client's queue with the sender and waits for it.
  static void sync(const std::function<void(ZephraDataSender&)>& work) {
    // Needs an existing client: a test that calls ZephraImpl::cleanup() must set one up again
    // before the next sync(). The lambda may refer to locals because the call waits for it.
    ZephraImpl::existingInstance()->withSession([&](ZephraSession*) {
      auto sender = ZephraDataSender::instance();
      // A failed assertion leaves the lambda only. The work is then skipped, and a helper such as
      // storedBlocks() returns its initial 0 with the test marked as failed.
      ASSERT_TRUE(sender);
      work(*sender);
    });
  }
  static size_t storedBlocks() {
    size_t count = 0;
    // The count is written on the client's queue and read after sync() has returned, so it needs
    // no lock.
    sync([&](ZephraDataSender& s) { count = s.dataIndex().notSentBlocksForDataKey(ZephraDataSender::dataKey()).size(); });
    return count;
  }
  static size_t runningTasks() {
    size_t count = 0;
    sync([&](ZephraDataSender& s) { count = s.runningTasks().size(); });
    return count;
  }
  // Runs the main run loop (where the uploads run) until the predicate
  // holds; the time limit only guards against a hang.
  static bool runUntil(const std::function<bool()>& done) {
    return testsupport::runMainLoopUntil(done, 60);
  }
  static void send(const Data& report) {
    // Returns before the report is posted; the upload moves on when the main run loop is turned,
    // by runUntil() or finishUploads().
    sync([&](ZephraDataSender& s) { s.sendSessionsData(report); });
  }

  // What the report path received, as its handlers saw it (the server's
  // own log is taken before the body arrives).
  void record(const testsupport::RecordedRequest& request) {
    // Handlers write on the server's side while the test reads on its own, so both take the mutex,
    // and received() hands out a copy.
    std::lock_guard lock(bodiesMutex_);
    received_.push_back(request);
  }
  std::vector<testsupport::RecordedRequest> received() {
    std::lock_guard lock(bodiesMutex_);
    return received_;
  }

  std::mutex bodiesMutex_;
  std::vector<testsupport::RecordedRequest> received_;
  testsupport::LoopbackServer server_;  // last: its handlers use the members above
};

TEST_F(ZephraUpload, AnAcceptedReportLeavesNoBlockAndItsCookiesReturnInTheNextReport) {
  server_.handle("/report", [this](const testsupport::RecordedRequest& request) {
    record(request);
    const Data chunk = cookieChunk({{"sid", "42"}, {"lang", "de"}});
    return Reply(200, std::string(chunk.begin(), chunk.end()), "application/octet-stream");
  });
  send(bytes("report one"));
  // Waits for both, so that the answer is applied in full: the block is gone and the task is off
  // the list.
  ASSERT_TRUE(runUntil([] { return storedBlocks() == 0 && runningTasks() == 0; }));
  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "report one");
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  // Cookies travel inside the report body, as the next report shows, and not in an HTTP cookie
  // header.
  EXPECT_FALSE(requests[0].header("cookie"));
  sync([](ZephraDataSender& s) { EXPECT_TRUE(s.everSentReportSuccessfully()); });
  EXPECT_FALSE(ZephraNetworkUtil::lastNetworkOperationError());
  // Only the index file and the maps are left in the directory.
  for (const auto& entry : std::filesystem::directory_iterator(ZephraUtil::filePathDirectory())) {
    // Map file names begin with a dot, so what would fail here is a block file left behind after
    // its upload.
    EXPECT_EQ(entry.path().filename().string().front() == '.' ||
                  entry.path().filename() == "ZephraSenderIndex.info",
              true)
        << entry.path();
  }
  // The next report carries them, and says a report was accepted.
  std::optional<zephratest::ReadReport> next;
  // A report without sessions is enough, since the sent flag and the cookies do not depend on any.
  ZephraImpl::existingInstance()->withSession([&](ZephraSession* s) { next = zephratest::readReport(s->dataForSessions({})); });
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->sentBefore);
  // The server sent sid before lang; they come back in key order, as the cookie map keeps them.
  const std::vector<std::pair<Data, Data>> cookies{{bytes("lang"), bytes("de")}, {bytes("sid"), bytes("42")}};
  EXPECT_EQ(next->cookies, cookies);
}

TEST_F(ZephraUpload, ARefusedReportStaysOnDisk) {
  server_.handle("/report", [](const testsupport::RecordedRequest&) { return Reply(500, "busy"); });
  send(bytes("kept"));
  // Waits for the tasks alone: the block is meant to stay, so waiting for an empty store would run
  // into the time limit.
  ASSERT_TRUE(runUntil([] { return runningTasks() == 0; }));
  EXPECT_EQ(storedBlocks(), 1u);
  sync([](ZephraDataSender& s) {
    EXPECT_FALSE(s.everSentReportSuccessfully());
    const auto blocks = s.dataIndex().notSentBlocksForDataKey(ZephraDataSender::dataKey());
    EXPECT_EQ(blocks[0].data(), bytes("kept"));
  });
  const auto error = ZephraNetworkUtil::lastNetworkOperationError();
  ASSERT_TRUE(error);
  // The transfer itself worked and just the status was bad, so the client records an error of its
  // own domain.
  EXPECT_EQ(error->domain(), kZephraFailedToLoadURLDomain);
  EXPECT_EQ(error->code(), kZephraFailedToLoadURLCode);
}

// A report server whose answer never ends: the task fails at the reply's
// ceiling and the report waits on disk as after any failed upload.
TEST_F(ZephraUpload, AnAnswerThatNeverEndsFailsTheUploadAndTheReportStays) {
  server_.serveRepeated("/report", "cookie");
  send(bytes("kept"));
  ASSERT_TRUE(runUntil([] { return runningTasks() == 0; }));
  EXPECT_EQ(storedBlocks(), 1u);
  sync([](ZephraDataSender& s) { EXPECT_FALSE(s.everSentReportSuccessfully()); });
  const auto error = ZephraNetworkUtil::lastNetworkOperationError();
  ASSERT_TRUE(error);
  // Here the transfer broke off, so the error is the platform's and not the client's own one for a
  // bad status.
  EXPECT_EQ(error->domain(), plat::kURLErrorDomain);
  EXPECT_EQ(error->code(), plat::kURLErrorDataLengthExceedsMaximum);
}

TEST_F(ZephraUpload, ATenthReportWaitsOnDiskUntilAnUploadSucceeds) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  // Each handler holds its answer back until the test releases it, which keeps the uploads open
  // and makes the limit of nine at a time visible.
  server_.handle("/report", [&](const testsupport::RecordedRequest& request) {
    record(request);
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // wait() gives up the mutex while it sleeps, so the other handlers can get in and count
    // themselves. The tenth request comes after the release, finds the predicate true and passes
    // straight through.
    changed.wait(lock, [&] { return released; });
    return Reply(200, "");
  });
  for (int i = 0; i < 10; ++i) send(bytes("report " + std::to_string(i)));
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return arrived == 9;
  }));
  EXPECT_EQ(runningTasks(), 9u);
  // Nine are on their way and one waits, but all ten are still stored: a block goes once its
  // answer is in, not when it is posted.
  EXPECT_EQ(storedBlocks(), 10u);
  {
    // The lock ends with this block, before the run loop turns again, because the woken handlers
    // need the mutex to go on.
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_TRUE(runUntil([] { return storedBlocks() == 0 && runningTasks() == 0; }));
  // Ten requests for ten reports: freeing nine places at once must not post a block twice.
  EXPECT_EQ(server_.hits("/report"), 10);
  // The one that waited went last.
  EXPECT_EQ(received().back().body, "report 9");
}

TEST_F(ZephraUpload, The51stBlockTrimsTheOldestWhenTheLastUploadCompletes) {
  server_.handle("/report", [](const testsupport::RecordedRequest&) { return Reply(503, ""); });
  std::string oldest;
  // One job does all the storing, then the send, so the order of the blocks is fixed: "old 0" is
  // at the front and "new" is the 51st.
  sync([&](ZephraDataSender& s) {
    for (int i = 0; i < 50; ++i) s.storeData(bytes("old " + std::to_string(i)));
    // The path is noted now, because the block will have left the index when the file is looked
    // for.
    oldest = s.dataIndex().notSentBlocksForDataKey(ZephraDataSender::dataKey()).front().path();
    s.sendSessionsData(bytes("new"));
  });
  // Storing does not trim. The main run loop has not turned yet, so no upload has completed and 51
  // blocks are still there.
  EXPECT_EQ(storedBlocks(), 51u);
  ASSERT_TRUE(runUntil([] { return runningTasks() == 0; }));
  EXPECT_EQ(storedBlocks(), 50u);
  EXPECT_FALSE(std::filesystem::exists(oldest));
}

TEST_F(ZephraUpload, ANewApiKeyDeletesTheOldKeysBlocksAtTheStart) {
  server_.handle("/report", [](const testsupport::RecordedRequest&) { return Reply(500, ""); });
  std::string path;
  sync([&](ZephraDataSender& s) {
    s.storeData(bytes("under KEY"));
    path = s.dataIndex().notSentBlocksForDataKey(ZephraDataSender::dataKey()).front().path();
  });
  // Ends client and sender as at the end of a run; both must go, or the new key would meet the old
  // sender.
  ZephraImpl::cleanup();
  ZephraDataSender::cleanup();
  // The file must outlive the cleanup, or its absence at the end would say nothing about the
  // change of key.
  ASSERT_TRUE(std::filesystem::exists(path));
  ZephraImpl::setupInstanceForApiKey("OTHER");
  // Also waits for the new client's start on its queue, so the file is looked for after the old
  // blocks were dropped.
  sync([](ZephraDataSender& s) { EXPECT_TRUE(s.dataIndex().indexMap().empty()); });
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The end of a run lets the uploads in flight finish: it returns once each
// has failed or had its answer applied, or at its bound with the
// unanswered report still stored for a later run.
TEST_F(ZephraUpload, FinishingWaitsForEachAnswerWithinItsBound) {
  struct Case {
    const char* report;
    int status;
    double answerAfter;
    double bound;
    // What finishUploads() must return; stored is the number of blocks right after that.
    bool settled;
    size_t stored;
  };
  // In the last row the answer comes after 1.5 s but the bound is 0.2 s: the call returns false
  // and the block is still stored, although the status will be 200.
  const Case cases[] = {
      {"accepted within the bound", 200, 0.3, 30, true, 0},
      {"refused", 500, 0, 30, true, 1},
      {"answered after the bound", 200, 1.5, 0.2, false, 1},
  };
  // Read by the handler while the test moves it from case to case. Each case waits until no task
  // runs, so a late request cannot pick up the next case's values.
  std::atomic<const Case*> current{nullptr};
  server_.handle("/report", [&current](const testsupport::RecordedRequest&) {
    Reply reply(current.load()->status, "");
    reply.delaySeconds = current.load()->answerAfter;
    return reply;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    current = &c;
    // Its upload starts on the main run loop, which only the wait turns.
    send(bytes(c.report));
    EXPECT_EQ(ZephraDataSender::finishUploads(after(c.bound)), c.settled);
    EXPECT_EQ(storedBlocks(), c.stored);
    // What is left: the late answer, then the refused block, out of the way.
    ASSERT_TRUE(runUntil([] { return runningTasks() == 0; }));
    // The next case expects an exact number: with the refused block left in, the last case would
    // count 2 and not 1.
    sync([](ZephraDataSender& s) {
      for (const auto& block : s.dataIndex().notSentBlocksForDataKey(ZephraDataSender::dataKey())) {
        s.removeStoredDataWithIdentifier(block.identifier());
      }
    });
  }
  // Nothing in flight: nothing to wait for (the bound only guards a hang).
  EXPECT_TRUE(ZephraDataSender::finishUploads(after(60)));
}

// Records what a task reports.
class RecordingDelegate : public ZephraHttpAsyncTaskDelegate {
 public:
  void requestDidFail(ZephraHttpAsyncTask&, const ZephraHTTPResponse& r) override { outcome = "fail", response = r; }
  void requestDidCancel(ZephraHttpAsyncTask&, const ZephraHTTPResponse& r) override { outcome = "cancel", response = r; }
  void requestSuccessful(ZephraHttpAsyncTask&, const ZephraHTTPResponse& r) override {
    outcome = "success", response = r;
  }
  // Empty until a callback comes, which is what the tests wait for. The response is kept as a
  // copy, so it can be read after the callback has returned.
  std::string outcome;
  ZephraHTTPResponse response;
};

TEST_F(ZephraUpload, TasksSucceedOnlyOn2xxAfterFollowingRedirects) {
  server_.handle("/empty", [](const testsupport::RecordedRequest&) {
    Reply reply(204, "");
    reply.headers["Content-Type"] = "text/plain";
    return reply;
  });
  server_.handle("/ok", [](const testsupport::RecordedRequest&) { return Reply(200, "fine"); });
  server_.redirect("/moved", "/ok");
  // A redirect without a place to go is the final reply.
  server_.handle("/stuck", [&](const testsupport::RecordedRequest&) { return Reply(302, ""); });
  const struct {
    const char* path;
    const char* outcome;
    int status;
    const char* body;
  } cases[] = {{"/empty", "success", 204, ""}, {"/moved", "success", 200, "fine"}, {"/stuck", "fail", 302, ""}};
  for (const auto& c : cases) {
    // A new delegate for each path, or the outcome of the path before would end the wait at once.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = ZephraHttpAsyncTask::get(server_.url(c.path), delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->outcome.empty(); })) << c.path;
    EXPECT_EQ(delegate->outcome, c.outcome) << c.path;
    EXPECT_EQ(delegate->response.statusCode(), c.status) << c.path;
    EXPECT_EQ(delegate->response.body(), bytes(c.body)) << c.path;
    const auto error = ZephraNetworkUtil::lastNetworkOperationError();
    // An error must be there exactly when the task failed; the two successes run first and must
    // leave none.
    EXPECT_EQ(error.has_value(), std::string(c.outcome) == "fail") << c.path;
    if (error) {
      EXPECT_EQ(error->code(), kZephraFailedToLoadURLCode);
    }
  }
  // Header keys come in lower case.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto task = ZephraHttpAsyncTask::get(server_.url("/empty"), delegate);
  ASSERT_TRUE(runUntil([&] { return !delegate->outcome.empty(); }));
  EXPECT_EQ(delegate->response.headers().count("content-type"), 1u);
  // A cancelled task reports nothing, even once its reply is in.
  auto quiet = std::make_shared<RecordingDelegate>();
  auto cancelled = ZephraHttpAsyncTask::get(server_.url("/ok"), quiet);
  // Cancels before the main run loop turns again, so no part of the reply can have been handled
  // yet.
  cancelled->cancelTask();
  auto witness = std::make_shared<RecordingDelegate>();
  // Started after the cancelled task and for the same path: once this one has its reply, the other
  // has had its time too.
  auto after = ZephraHttpAsyncTask::get(server_.url("/ok"), witness);
  ASSERT_TRUE(runUntil([&] { return !witness->outcome.empty(); }));
  // One more turn without waiting, to let a late callback of the cancelled task show up.
  plat::RunLoop::main().runOnce(0);
  // The delegate records cancellations too, so an empty outcome means that not even
  // requestDidCancel() was called.
  EXPECT_TRUE(quiet->outcome.empty());
}

TEST(ZephraHttpAsyncTaskText, UrlsAndQueries) {
  using Query = std::map<std::string, std::string>;
  // Without a protocol http is taken, and port 80 is left out, as is port 0 further down.
  EXPECT_EQ(ZephraHttpAsyncTask::urlWithProtocol(std::nullopt, "host.invalid", 80, "path", Query{{"k", "v"}}),
            "http://host.invalid/path?k=v");
  EXPECT_EQ(ZephraHttpAsyncTask::urlWithProtocol("https", "host.invalid", 8080, std::nullopt, std::monostate{}),
            "https://host.invalid:8080");
  // A query given as text is appended as it is, while a dictionary is put together from its pairs.
  EXPECT_EQ(ZephraHttpAsyncTask::urlWithProtocol(std::nullopt, "h", 0, "p", std::string("a=1&b")), "http://h/p?a=1&b");
  EXPECT_FALSE(ZephraHttpAsyncTask::urlWithProtocol(std::nullopt, std::nullopt, 0, std::nullopt, std::monostate{}));
  // The pairs come out in key order, whatever order they were written in.
  EXPECT_EQ(ZephraHttpAsyncTask::queryDictionaryToString({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
  // A name without "=" gets an empty value, and of "x=1=2" what follows the second "=" is dropped.
  EXPECT_EQ(ZephraHttpAsyncTask::stringToQueryDictionary("key=value&flag&x=1=2"),
            (Query{{"key", "value"}, {"flag", ""}, {"x", "1"}}));
}

// A source whose flags the test sets.
class FixedSource : public plat::NetworkReachability {
 public:
  explicit FixedSource(std::optional<uint32_t> flags) : flags_(flags) {}
  // std::nullopt plays a source that has no flags to give; the status is then 0, as for an
  // unreachable host.
  std::optional<uint32_t> flags() override { return flags_; }
  void scheduleWithMainRunLoop() override {}
  void unscheduleFromMainRunLoop() override {}

 private:
  std::optional<uint32_t> flags_;
};

TEST(ZephraReachabilityStatus, FlagsGiveTheStatus) {
  const uint32_t R = kZephraFlagReachable;
  const struct {
    // The key changes the rule: the reachable flag alone gives 1 for a host but 0 for
    // LocalWiFiConnection, which also needs the direct flag.
    const char* key;
    std::optional<uint32_t> flags;
    // Without the reachable flag the status is 0, even with the WWAN flag set; with both it is 2.
    // A required connection still gives 1, but together with the transient flag it gives 0.
    int status;
  } cases[] = {
      {"host", R | kZephraFlagIsWWAN, 2},
      {"host", R | kZephraFlagConnectionRequired | kZephraFlagTransientConnection, 0},
      {"host", R, 1},
      {"host", R | kZephraFlagIsDirect | kZephraFlagIsLocalAddress, 1},
      {"host", R | kZephraFlagConnectionOnTraffic, 0},
      {"host", R | kZephraFlagConnectionRequired, 1},
      {"host", kZephraFlagIsWWAN, 0},
      {"host", std::nullopt, 0},
      {"LocalWiFiConnection", R, 0},
      {"LocalWiFiConnection", R | kZephraFlagIsDirect, 1},
  };
  for (const auto& c : cases) {
    ZephraReachability monitor(std::make_shared<FixedSource>(c.flags), c.key);
    EXPECT_EQ(monitor.zephraCurrentReachabilityStatus(), c.status) << c.key << " " << c.flags.value_or(0);
  }
  // Only the key's text: no monitor is made for this address and nothing is sent to it.
  EXPECT_EQ(ZephraReachability::zephraMakeAddressKey(htonl(0xA9FE0001u)), "169.254.0.1");
}

// A source whose flags the test switches; a switch is announced as the
// platform's sources announce a change, while the source is scheduled.
class SwitchedSource : public plat::NetworkReachability {
 public:
  explicit SwitchedSource(uint32_t flags) : flags_(flags) {}
  std::optional<uint32_t> flags() override { return flags_; }
  void scheduleWithMainRunLoop() override { scheduled_ = true; }
  void unscheduleFromMainRunLoop() override { scheduled_ = false; }
  bool scheduled() const { return scheduled_; }
  void change(uint32_t flags) {
    // Stored before the announcement, so a listener that asks flags() in reply sees the new value.
    flags_ = flags;
    if (scheduled_) report(flags);
  }

 private:
  uint32_t flags_;
  bool scheduled_ = false;
};

// A report the server refused waits on disk; it goes when the host of the
// report address becomes reachable, also after the address moved to
// another host.
TEST_F(ZephraUpload, AWaitingReportGoesWhenTheReportHostBecomesReachable) {
  std::map<std::string, std::shared_ptr<SwitchedSource>> sources;  // by the key a monitor was made for
  ZephraNetworkUtil::setMonitorFactory([&](const std::string& key) {
    // Hosts start unreachable and the general connection reachable, which leaves the host's own
    // change as the event that can send the report.
    auto source = std::make_shared<SwitchedSource>(key == "InternetConnection" ? kZephraFlagReachable : 0);
    sources[key] = source;
    return std::make_unique<ZephraReachability>(source, key);
  });
  bool accepting = false;  // read by the server's thread, set while nothing is in flight
  std::mutex mutex;
  server_.handle("/report", [&](const testsupport::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    // Refused posts are not recorded, so received() holds the accepted one alone and the count of
    // 1 below is exact.
    if (!accepting) return Reply(503, "");
    record(request);
    return Reply(200, "");
  });
  // Comes after setMonitorFactory(), so that the monitors are built on the test's sources.
  ZephraNetworkUtil::initNetworkReachability();
  send(bytes("waiting"));
  ASSERT_TRUE(runUntil([] { return runningTasks() == 0; }));
  ASSERT_EQ(storedBlocks(), 1u);

  // The collector is named by another host: that host is watched instead.
  const std::string host = "collector.test";
  // Leads this name and port to the loopback server, so the report can have a new host without a
  // new server.
  plat::setHostOverride(host, server_.port(), "127.0.0.1");
  ZephraNetworkUtil::setServerURL("http://" + host + ":" + std::to_string(server_.port()) + "/report");
  // count() is asked first: sources[host] on a missing key would insert a null pointer and then
  // follow it.
  ASSERT_TRUE(runUntil([&] { return sources.count(host) != 0 && sources[host]->scheduled(); }));
  for (const auto& [key, source] : sources) {
    if (key != host && key != "InternetConnection") {
      EXPECT_FALSE(source->scheduled()) << key;
    }
  }
  {
    std::lock_guard lock(mutex);
    accepting = true;
  }
  // A server that is ready again moves nothing by itself; the block waits for the change of
  // reachability.
  EXPECT_EQ(storedBlocks(), 1u);
  sources[host]->change(kZephraFlagReachable);
  ASSERT_TRUE(runUntil([] { return storedBlocks() == 0 && runningTasks() == 0; }));
  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "waiting");
  // The block was stored under the old address, yet it goes to the one set when it is sent.
  EXPECT_EQ(requests[0].header("host"), host + ":" + std::to_string(server_.port()));
  // Counted on another scale than a monitor's own status, which is 1 for the bare reachable flag
  // used here.
  EXPECT_EQ(ZephraNetworkUtil::networkStatus(), 2);

  // The factory refers to the local map of sources, so it has to go before this function returns.
  ZephraNetworkUtil::setMonitorFactory(nullptr);
  plat::removeHostOverride(host, server_.port());
}

class ZephraReply : public zephratest::ZephraFixture {};

TEST_F(ZephraReply, BodiesAndTheirFaults) {
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  settings.setApiKey("KEY");
  const Data twoCookies = cookieChunk({{"a", "1"}, {"b", "2"}});
  Data otherType = twoCookies;
  // Makes the type 287 and leaves the rest well formed, so the type alone decides this case.
  otherType[1] = 0x1F;
  Data negativeKey = cookieChunk({{"a", "1"}});
  negativeKey[10] = 0xFF;  // key length -1
  Data oversizedValue = cookieChunk({{"a", "1"}});
  oversizedValue[14] = 0x7F;  // value length 32 513
  const struct {
    const char* what;
    Data body;
    bool malformed;
    // Cookies enter the map as they are read, not after the whole chunk has been checked: without
    // its trailer the body is malformed, yet "a" is there beside "old".
    std::vector<std::string> cookiesAfter;  // keys in memory
  } cases[] = {
      {"empty body clears", {}, false, {}},
      {"two cookies and a trailer", twoCookies, false, {"a", "b", "old"}},
      {"no trailer", cookieChunk({{"a", "1"}}, false), true, {"a", "old"}},
      {"other chunk type", otherType, true, {"old"}},
      {"negative key length", negativeKey, true, {"old"}},
      {"value longer than the body", oversizedValue, true, {"old"}},
      {"an empty value removes", cookieChunk({{"old", ""}}), false, {}},
      {"claims more cookies than it holds", Data{0x01, 0x1E, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0}, true, {"old"}},
      {"too short for its header", Data{0x01, 0x1E, 0}, true, {"old"}},
  };
  for (const auto& c : cases) {
    settings.persistentCookiesMap().clear();
    // A known cookie in each case shows whether the reply kept, removed or added to what was
    // there.
    settings.persistentCookiesMap()[bytes("old")] = bytes("x");
    bool malformed = false;
    try {
      ZephraDataSender::parseResponse(ZephraHTTPResponse(c.body, 200, {}, std::nullopt));
    } catch (const ZephraException& e) {
      // The flag is compared after the catch, so a case that should throw and does not fails as
      // well.
      malformed = true;
      EXPECT_EQ(e.name(), "Malformed data") << c.what;
    }
    EXPECT_EQ(malformed, c.malformed) << c.what;
    std::vector<std::string> keys;
    // The map hands out its keys in order, which is why the expected lists are sorted.
    for (const auto& [key, value] : settings.persistentCookiesMap()) keys.emplace_back(key.begin(), key.end());
    EXPECT_EQ(keys, c.cookiesAfter) << c.what;
  }
  // A complete chunk saved the maps: a fresh store reads the cookies back.
  settings.persistentCookiesMap().clear();
  ZephraDataSender::parseResponse(ZephraHTTPResponse(twoCookies, 200, {}, std::nullopt));
  // Ends the store that settings refers to, so the lines below ask for the instance again; the two
  // cookies can then come from the file alone.
  ZephraGlobalVariableStorage::cleanup();
  ZephraGlobalVariableStorage::sharedInstance().setApiKey("KEY");
  EXPECT_EQ(ZephraGlobalVariableStorage::sharedInstance().persistentCookiesMap().size(), 2u);
}

}  // namespace

namespace {

TEST(ZephraHeartBeaterTest, TwoStartsMakeOneTimerThatBeatsEverySecond) {
  // On virtual time the 3.5 seconds below pass without a real wait, and the number of beats is
  // exact.
  plat::Clock::useVirtualTime();
  int beats = 0;
  // Only its address is used, as the mark by which the observer is removed again.
  int token = 0;
  plat::NotificationCenter::defaultCenter().addObserver(
      &token, [&](const plat::Notification&) { ++beats; }, kZephraHeartBeatNotification);
  ZephraHeartBeater& first = ZephraHeartBeater::createAndStartInstance(1.0);
  // The second interval is ignored: beats fall at 1, 2 and 3 s, whereas a timer of 0.25 s would
  // give 14 in 3.5 s.
  ZephraHeartBeater& second = ZephraHeartBeater::createAndStartInstance(0.25);
  EXPECT_EQ(&first, &second);
  plat::RunLoop::main().runFor(3.5);
  EXPECT_EQ(beats, 3);
  // The observer refers to the local counter, so it must be gone before the test returns.
  plat::NotificationCenter::defaultCenter().removeObserver(&token);
  plat::Clock::useRealTime();
}

}  // namespace
