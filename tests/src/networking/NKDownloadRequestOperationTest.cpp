#include "networking/NKDownloadRequestOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "net/URLError.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testsupport::LoopbackServer;

namespace {

// 5000 bytes that differ from position to position, so a misplaced or
// repeated byte shows.
std::string fileBody() {
  std::string body(5000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return body;
}

struct DownloadOutcome {
  int successes = 0, failures = 0;
  std::string path;
  std::optional<plat::Error> error;
  bool done() const { return successes + failures > 0; }
};

class NKDownloadRequestOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useRealTime();
    plat::setHomeDirectory(home.path());
  }
  void TearDown() override { plat::setHomeDirectory({}); }

  static bool runUntil(const std::function<bool()>& done) {
    const double deadline = plat::hostTimeSeconds() + 20.0;
    while (!done()) {
      if (plat::hostTimeSeconds() > deadline) return false;
      plat::RunLoop::main().runOnce(0.05);
    }
    while (plat::RunLoop::main().runOnce(0)) {
    }
    return true;
  }

  std::shared_ptr<NKDownloadRequestOperation> download(const std::string& url, DownloadOutcome& outcome,
                                                       bool resume = true,
                                                       uint64_t ceiling = plat::kDefaultReplyCeiling) {
    auto op = NKDownloadRequestOperation::create(plat::URLRequest(url), target, resume, ceiling);
    EXPECT_NE(op, nullptr);
    op->setShouldOverwrite(true);
    op->setCompletionBlockWithSuccess(
        [&outcome](NKHTTPRequestOperation&, const NKResponseObject& object) {
          ++outcome.successes;
          outcome.path = object.value().stringValue();
        },
        [&outcome](NKHTTPRequestOperation&, const plat::Error& error) {
          ++outcome.failures;
          outcome.error = error;
        });
    return op;
  }

  std::string run(const std::string& url, DownloadOutcome& outcome, bool resume = true,
                  uint64_t ceiling = plat::kDefaultReplyCeiling) {
    auto op = download(url, outcome, resume, ceiling);
    const std::string temp = op->tempPath();
    op->start();
    EXPECT_TRUE(runUntil([&] { return outcome.done(); }));
    return temp;
  }

  std::string tempFor() const { return NKDownloadRequestOperation::tempPathFor(target); }

  // A run cut off after 2000 bytes of the body (ETag "v1") at `path`: the
  // part it left, or "" when it did not fail as it should.
  std::string leavePart(const std::string& path) {
    testsupport::Body broken(body, "application/octet-stream", "\"v1\"");
    broken.closeAfter = 2000;
    server.serve(path, broken);
    DownloadOutcome first;
    const std::string temp = run(server.url(path), first);
    EXPECT_EQ(first.failures, 1);
    return first.failures == 1 ? temp : std::string();
  }

  testsupport::TempDir home, out;
  std::string target = out / "Presets.plist";
  LoopbackServer server;
  const std::string body = fileBody();
};

TEST_F(NKDownloadRequestOperationTest, ResumesFromTheLastStoredByteAndReportsTheWholeSize) {
  server.serve("/f", testsupport::Body(body, "application/octet-stream", "\"v1\""));
  testsupport::writeFile(tempFor(), body.substr(0, 1000));
  DownloadOutcome outcome;
  auto op = download(server.url("/f"), outcome);
  std::vector<int64_t> totals;
  op->setProgressiveDownloadProgressBlock(
      [&](NKDownloadRequestOperation&, long, int64_t, int64_t, int64_t onDisk, int64_t total) {
        totals.push_back(total);
        EXPECT_LE(onDisk, total);
      });
  op->start();
  ASSERT_TRUE(runUntil([&] { return outcome.done() && !totals.empty(); }));
  ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->localizedDescription() : "");
  EXPECT_EQ(server.requests("/f").back().header("Range"), "bytes=999-");
  EXPECT_EQ(outcome.path, target);
  EXPECT_EQ(testsupport::readFile(target), body);
  EXPECT_EQ(totals.back(), 5000);
  EXPECT_FALSE(fs::exists(op->tempPath()));
}

TEST_F(NKDownloadRequestOperationTest, AWholeReplyRestartsTheFile) {
  server.handle("/f", [&](const testsupport::RecordedRequest&) { return testsupport::Reply(200, body); });
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resuming" : "not resuming");
    testsupport::writeFile(tempFor(), std::string(1000, 'x'));
    DownloadOutcome outcome;
    run(server.url("/f"), outcome, resume);
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(testsupport::readFile(target), body);
  }
}

TEST_F(NKDownloadRequestOperationTest, AnEarlyCloseKeepsThePartAndTheNextRunEndsWhole) {
  const std::string temp = leavePart("/f");
  ASSERT_FALSE(temp.empty());
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(fs::exists(temp));
  const auto kept = fs::file_size(temp);
  EXPECT_GT(kept, 1u);
  EXPECT_EQ(testsupport::readFile(temp), body.substr(0, kept));

  // The same file, now served whole; the part is kept per target, not per address.
  server.serve("/g", testsupport::Body(body, "application/octet-stream", "\"v1\""));
  DownloadOutcome second;
  run(server.url("/g"), second);
  ASSERT_EQ(second.successes, 1);
  EXPECT_EQ(server.requests("/g").back().header("Range"), "bytes=" + std::to_string(kept - 1) + "-");
  EXPECT_EQ(testsupport::readFile(target), body);
}

// A refused reply stores nothing, moves nothing and fails with -1011; the
// part already stored stays only when asking again can help.
TEST_F(NKDownloadRequestOperationTest, ARefusedReplyFailsAndMovesNothing) {
  struct Case {
    const char* what;
    int status;
    std::string stored;  // the temporary file before; "" for none
    bool tempKept;
  };
  const Case cases[] = {
      {"404 to a whole request", 404, "", true},
      {"503 to a range", 503, body.substr(0, 1000), true},
      {"416 to a range", 416, body.substr(0, 1000), false},
      {"404 to a range", 404, body.substr(0, 1000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(target);
    const std::string temp = tempFor();
    fs::remove(temp);
    if (!c.stored.empty()) testsupport::writeFile(temp, c.stored);
    const std::string path = "/refused/" + std::to_string(&c - cases);
    server.handle(path, [&](const testsupport::RecordedRequest&) { return testsupport::Reply(c.status, "refused"); });
    DownloadOutcome outcome;
    run(server.url(path), outcome);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->code(), -1011);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fs::exists(temp), c.tempKept);
    if (c.tempKept) {
      EXPECT_EQ(testsupport::readFile(temp), c.stored) << "nothing of the refusal is written";
    }
  }
}

TEST_F(NKDownloadRequestOperationTest, ARangeStartingPastTheStoredBytesFailsAndDiscardsThePart) {
  server.handle("/f", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(206, body.substr(3000), "application/octet-stream");
    reply.headers["Content-Range"] = "bytes 3000-4999/5000";
    return reply;
  });
  const std::string temp = tempFor();
  testsupport::writeFile(temp, body.substr(0, 1000));
  DownloadOutcome outcome;
  run(server.url("/f"), outcome);
  ASSERT_EQ(outcome.failures, 1);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temp));
}

// A 206 whose range cannot be read would otherwise be written from the
// file's first byte over the stored part and reported whole.
TEST_F(NKDownloadRequestOperationTest, APartialReplyWithoutAReadableRangeFailsAndKeepsThePart) {
  struct Case {
    const char* what;
    std::optional<std::string> contentRange;
    bool loads;
  };
  const Case cases[] = {
      {"no Content-Range", std::nullopt, false},
      {"unsatisfied form", "bytes */5000", false},
      {"another unit", "items 999-4999/5000", false},
      {"no total", "bytes 999-4999", false},
      {"last before first", "bytes 4999-999/5000", false},
      {"last past the total", "bytes 999-5000/5000", false},
      {"not a number", "bytes x-4999/5000", false},
      {"ending at the largest offset", "bytes 999-9223372036854775807/*", false},
      {"total unknown", "bytes 999-4999/*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A target of its own: a failed resume makes its target's next run
    // start over.
    target = out / ("Presets-" + std::to_string(&c - cases) + ".plist");
    const std::string temp = tempFor();
    testsupport::writeFile(temp, body.substr(0, 1000));
    const std::string path = "/partial/" + std::to_string(&c - cases);
    server.handle(path, [&](const testsupport::RecordedRequest&) {
      testsupport::Reply reply(206, body.substr(999), "application/octet-stream");
      if (c.contentRange) reply.headers["Content-Range"] = *c.contentRange;
      return reply;
    });
    DownloadOutcome outcome;
    run(server.url(path), outcome);
    EXPECT_EQ(server.requests(path).back().header("Range"), "bytes=999-");
    if (c.loads) {
      ASSERT_EQ(outcome.successes, 1);
      EXPECT_EQ(testsupport::readFile(target), body);
      continue;
    }
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->domain(), NKNetworkingErrorDomain);
    EXPECT_EQ(outcome.error->code(), -1011);
    EXPECT_NE(outcome.error->localizedDescription().find("Content-Range"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(testsupport::readFile(temp), body.substr(0, 1000)) << "the stored part is kept for the next run";
  }
}

// A server that answers every range without naming it would otherwise fail
// the file at every run, asking for the same range each time.
TEST_F(NKDownloadRequestOperationTest, AfterAFailedResumeTheNextRunAsksForTheWholeFileOnce) {
  server.handle("/f", [&](const testsupport::RecordedRequest& request) {
    if (request.header("Range")) return testsupport::Reply(206, body.substr(999), "application/octet-stream");
    return testsupport::Reply(200, body, "application/octet-stream");
  });
  const std::string temp = tempFor();
  testsupport::writeFile(temp, body.substr(0, 1000));
  DownloadOutcome first;
  run(server.url("/f"), first);
  ASSERT_EQ(first.failures, 1);
  EXPECT_EQ(testsupport::readFile(temp), body.substr(0, 1000)) << "the failed run keeps the part";

  DownloadOutcome second;
  run(server.url("/f"), second);
  ASSERT_EQ(second.successes, 1) << (second.error ? second.error->localizedDescription() : "");
  EXPECT_EQ(server.requests("/f").back().header("Range"), std::nullopt);
  EXPECT_EQ(testsupport::readFile(target), body);

  // Only once: a part left later is resumed again.
  testsupport::writeFile(temp, body.substr(0, 1000));
  DownloadOutcome third;
  run(server.url("/f"), third);
  EXPECT_EQ(server.requests("/f").back().header("Range"), "bytes=999-");
  EXPECT_EQ(server.hits("/f"), 3);
}

// A reply whose length is short of its range: the 100 bytes that came are
// good and stay, but the file is not whole.
TEST_F(NKDownloadRequestOperationTest, APartialReplyThatEndsBeforeItsRangeFailsAndKeepsWhatCame) {
  server.handle("/short", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(206, body.substr(999, 100), "application/octet-stream");
    reply.headers["Content-Range"] = "bytes 999-4999/5000";
    return reply;
  });
  const std::string temp = tempFor();
  testsupport::writeFile(temp, body.substr(0, 1000));
  DownloadOutcome first;
  run(server.url("/short"), first);
  ASSERT_EQ(first.failures, 1);
  EXPECT_EQ(first.error->domain(), NKNetworkingErrorDomain);
  EXPECT_EQ(first.error->code(), -1011);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(testsupport::readFile(temp), body.substr(0, 1099));

  server.serve("/whole", testsupport::Body(body, "application/octet-stream"));
  DownloadOutcome second;
  run(server.url("/whole"), second);
  ASSERT_EQ(second.successes, 1);
  EXPECT_EQ(server.requests("/whole").back().header("Range"), "bytes=1098-");
  EXPECT_EQ(testsupport::readFile(target), body);
}

// A range that arrives whole but ends before the file's total is a part,
// not the file: it stays, and the next run goes on from its end.
TEST_F(NKDownloadRequestOperationTest, ARangeThatEndsBeforeTheTotalIsKeptAndResumedNotTakenWhole) {
  const std::string file = body + body.substr(0, 3064);  // 8064 bytes
  server.handle("/f", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(206, file.substr(3098, 100), "application/octet-stream");
    reply.headers["Content-Range"] = "bytes 3098-3197/8064";
    return reply;
  });
  const std::string temp = tempFor();
  testsupport::writeFile(temp, file.substr(0, 3099));
  DownloadOutcome first;
  run(server.url("/f"), first);
  ASSERT_EQ(first.failures, 1);
  EXPECT_EQ(first.error->code(), -1011);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(testsupport::readFile(temp), file.substr(0, 3198));

  server.serve("/whole", testsupport::Body(file, "application/octet-stream"));
  DownloadOutcome second;
  run(server.url("/whole"), second);
  ASSERT_EQ(second.successes, 1) << (second.error ? second.error->localizedDescription() : "");
  EXPECT_EQ(server.requests("/whole").back().header("Range"), "bytes=3197-");
  EXPECT_EQ(testsupport::readFile(target), file);
}

// A download stops at the smaller of the announced size and its ceiling,
// and a part past the ceiling is removed, never resumed.
TEST_F(NKDownloadRequestOperationTest, ADownloadStopsAtItsCeilingAndLeavesNoPartPastIt) {
  constexpr uint64_t kCeiling = 64 << 10;
  server.serveRepeated("/endless", "never ending ");
  server.serveRepeated("/announced", "huge ", uint64_t{1} << 30, true);
  server.handle("/total", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(206, body.substr(999), "application/octet-stream");
    reply.headers["Content-Range"] = "bytes 999-4999/" + std::to_string(kCeiling + 1);
    return reply;
  });
  struct Case {
    const char* path;
    uint64_t ceiling;
    size_t stored;  // bytes of a part left by an earlier run
  };
  const Case cases[] = {
      {"/endless", kCeiling, 0},
      {"/endless", plat::kDefaultReplyCeiling, 0},  // the ceiling of a caller that states none
      {"/endless", kCeiling, 1000},                 // a resumed part gets no further
      {"/announced", kCeiling, 0},                  // refused before a byte is stored
      {"/total", kCeiling, 1000},                   // a range of a file larger than the ceiling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.ceiling) + " " + std::to_string(c.stored));
    const std::string temp = tempFor();
    if (c.stored > 0) testsupport::writeFile(temp, body.substr(0, c.stored));
    DownloadOutcome outcome;
    run(server.url(c.path), outcome, true, c.ceiling);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->domain(), plat::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), plat::kURLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(target));
  }

  // A part larger than the ceiling (left before the ceiling was kept) is
  // dropped, and the file comes whole; a file of exactly the ceiling passes.
  server.serve("/f", testsupport::Body(body, "application/octet-stream"));
  testsupport::writeFile(tempFor(), std::string(kCeiling + 1, 'x'));
  DownloadOutcome whole;
  run(server.url("/f"), whole, true, body.size());
  ASSERT_EQ(whole.successes, 1) << (whole.error ? whole.error->localizedDescription() : "");
  EXPECT_EQ(server.requests("/f").back().header("Range"), std::nullopt);
  EXPECT_EQ(testsupport::readFile(target), body);
}

// The validator of the stored part goes with a resume in a later run (a new
// operation), so a file changed on the server comes whole instead of its
// tail being spliced onto the old part.
TEST_F(NKDownloadRequestOperationTest, AResumeInALaterRunSendsIfRangeAndAChangedFileComesWhole) {
  const std::string temp = leavePart("/f");
  ASSERT_FALSE(temp.empty());
  ASSERT_GT(fs::file_size(temp), 1u);

  std::string changed = body;
  std::reverse(changed.begin(), changed.end());
  server.serve("/g", testsupport::Body(changed, "application/octet-stream", "\"v2\""));
  DownloadOutcome second;
  run(server.url("/g"), second);
  ASSERT_EQ(second.successes, 1) << (second.error ? second.error->localizedDescription() : "");
  const testsupport::RecordedRequest sent = server.requests("/g").back();
  EXPECT_TRUE(sent.header("Range"));
  EXPECT_EQ(sent.header("If-Range"), "\"v1\"");
  EXPECT_EQ(testsupport::readFile(target), changed);
}

TEST_F(NKDownloadRequestOperationTest, CancelDeletesThePartOnlyWhenAsked) {
  testsupport::Body held(body, "application/octet-stream");
  held.holdAfter = 1000;
  server.serve("/f", held);
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "deleting" : "keeping");
    DownloadOutcome outcome;
    auto op = download(server.url("/f"), outcome, false);
    op->setDeleteTempFileOnCancel(deleting);
    op->start();
    ASSERT_TRUE(runUntil([&] { return op->totalBytesReadPerDownload() >= 1000; }));
    op->cancel();
    ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(fs::exists(op->tempPath()), !deleting);
    EXPECT_FALSE(fs::exists(target));
  }
  server.release();
}

TEST_F(NKDownloadRequestOperationTest, ATargetDirectoryTakesTheURLsLastComponent) {
  target = out.path();
  server.serve("/files/Presets.plist", testsupport::Body(body));
  DownloadOutcome outcome;
  run(server.url("/files/Presets.plist"), outcome);
  ASSERT_EQ(outcome.successes, 1);
  EXPECT_EQ(outcome.path, out / "Presets.plist");
  EXPECT_EQ(testsupport::readFile(out / "Presets.plist"), body);
}

}  // namespace
