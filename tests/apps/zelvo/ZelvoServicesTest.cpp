// The program against a content service and analytics collectors on
// loopback whose replies never end: each reply stops at its ceiling, the
// run ends as it does without them, and no part of a download outgrows the
// configuration file's ceiling. Peers that answer a byte at a time, or
// never, keep no run from ending, not even an interrupted one.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "support/AcceptingCollector.h"
#include "support/ProgramSupport.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"

namespace {

namespace fs = std::filesystem;
using program::AcceptingCollector;
using program::countIn;
using program::recordsIn;
using program::recordText;
using program::Records;
using testsupport::RecordedRequest;
using testsupport::Reply;

// The configuration files' ceiling: the property-list reader's cap.
constexpr uintmax_t kLargestFile = uintmax_t{8} << 20;

TEST(ZelvoServices, RepliesThatNeverEndStopAtTheirCeilingsAndTheRunEndsAsUsual) {
  testsupport::TempDir temp;
  const std::vector<std::string> args = {"--no-window", "--input", program::defaultRecording()};
  const program::Run alone = program::runZelvo(args, temp / "alone");
  ASSERT_EQ(alone.status, 0);

  testsupport::LoopbackServer collectors;
  collectors.serveRepeated("/app_logs", "{\"success\": ");
  collectors.serveRepeated("/check_config_update", "{\"online_params\":{");
  collectors.serveRepeated("/api/check_app_update", "{\"update\":");
  collectors.serveRepeated("/zephra/report", "cookie");
  testsupport::LoopbackServer service;
  service.serveRepeated("/files/Presets.plist", "<plist>");
  service.handle("/api/.*", [&service](const RecordedRequest&) {
    return Reply(200,
                 R"({"status":1,"version":2,"files":[{"name":"Presets.plist","url":")" +
                     service.url("/files/Presets.plist") + R"(","crc":"1","version":1}]})",
                 "application/json");
  });

  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collectors.url(""));
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collectors.url("/zephra/report"));
  testsupport::ScopedEnvironment content("ZELVO_CONTENT_SERVICE", service.url(""));
  const fs::path home = temp / "home";
  const program::Run run = program::runZelvo(args, home);
  ASSERT_EQ(run.status, 0);
  EXPECT_GE(service.hits("/files/Presets.plist"), 1);
  EXPECT_GE(collectors.hits("/app_logs"), 1);

  // What the replies left in memory is far below what one of them held
  // before it was stopped.
  EXPECT_LT(run.peakKilobytes, alone.peakKilobytes + (64 << 10)) << alone.peakKilobytes << " kB alone";
  EXPECT_FALSE(fs::exists(home / "Library/Caches/config/Presets.plist"));
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(home / "tmp", ignored)) {
    if (entry.is_regular_file(ignored)) {
      EXPECT_LE(entry.file_size(ignored), kLargestFile) << entry.path();
    }
  }
  // One collector is no second host: no job went to it twice in the run.
  std::set<std::string> bodies;
  for (const RecordedRequest& upload : collectors.requests("/app_logs")) {
    EXPECT_TRUE(bodies.insert(upload.body).second) << "a job was posted twice";
  }
}

// A guard that tells an end from a hang, not a pace: far above what a run
// takes on a loaded machine under the sanitizers, far below what a
// collector that never answers used to cost at the end (over two minutes).
constexpr double kHangBound = 90;

// Where the second analytics client keeps the records it could not send.
fs::path orivoJobFile(const fs::path& home) { return home / "Library/Caches/.com.quorvel.zelvo_orivo.plist"; }

// The launch and terminate records of the second client's job file, each
// as its list and its fields: a session id is made of the calendar second
// the session begins in, so a quick next run's own records can carry the
// id of records that wait, and the id alone does not tell them apart.
std::set<std::string> launchAndTerminateRecordsIn(const fs::path& jobFile) {
  std::set<std::string> records;
  const plat::Value job = plat::readPropertyList(jobFile);
  for (const char* list : {"launch", "terminate"}) {
    for (const plat::Value& record : job["body"][list].arrayValue()) records.insert(recordText(list, record));
  }
  return records;
}

// A recording of the given length, written into `dir` as `name`: silence,
// or a tone of whole hertz (a second of it, repeated without a seam).
std::string recordingOf(const fs::path& dir, const std::string& name, double seconds, int hertz = 0) {
  std::vector<float> second(static_cast<size_t>(program::kSampleRate), 0.0f);
  for (size_t i = 0; hertz > 0 && i < second.size(); ++i) {
    second[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / program::kSampleRate));
  }
  const std::string path = dir / name;
  program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false), second, 1,
                          seconds);
  return path;
}

// A two-second recording: long enough for the analytics client's launch
// mark, short enough for a quick run.
std::string shortRecording(const fs::path& dir) { return recordingOf(dir, "short.wav", 2); }

// Every collector and the content service on a peer that answers each
// request one byte at a time, or on one that never answers: the run ends
// as usual, and the records the second client could not send wait for the
// next run, which sends them to a collector that answers.
TEST(ZelvoServices, ACollectorThatTricklesOrNeverAnswersKeepsNoRunFromEnding) {
  testsupport::TempDir temp;
  const std::vector<std::string> args = {"--no-window", "--input", shortRecording(temp.path())};
  testsupport::LoopbackServer trickling;
  trickling.serveTrickle("/.*", "a", 0.5);
  testsupport::SilentServer silent;
  testsupport::LoopbackServer healthy;
  healthy.handle("/app_logs", [](const RecordedRequest&) { return Reply(200, "{\"success\": \"ok\"}"); });

  const std::string peers[] = {trickling.url(""), silent.url("")};
  // The end's wait for the collector, short: the run's end is what counts.
  testsupport::ScopedEnvironment wait("ZELVO_EXIT_WAIT", "1");
  for (size_t i = 0; i < std::size(peers); ++i) {
    const std::string& peer = peers[i];
    SCOPED_TRACE(peer);
    const fs::path home = temp / ("home" + std::to_string(i));
    {
      testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", peer);
      testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", peer + "/zephra/report");
      testsupport::ScopedEnvironment content("ZELVO_CONTENT_SERVICE", peer);
      ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0) << "the run did not end";
    }
    const std::set<std::string> waiting = launchAndTerminateRecordsIn(orivoJobFile(home));
    ASSERT_FALSE(waiting.empty()) << "no records kept for the next run";

    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", healthy.url(""));
    const int uploads = healthy.hits("/app_logs");
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0);
    EXPECT_GT(healthy.hits("/app_logs"), uploads);
    // Records leave the file only once an upload carrying them is accepted.
    for (const std::string& record : launchAndTerminateRecordsIn(orivoJobFile(home))) {
      EXPECT_EQ(waiting.count(record), 0u) << record;
    }
  }
}

// An interrupt while a collector trickles ends the run by its signal, at
// once: nothing waits for the network then.
TEST(ZelvoServices, SIGINTAndSIGTERMEndARunWhoseCollectorTrickles) {
  testsupport::TempDir temp;
  testsupport::LoopbackServer trickling;
  trickling.serveTrickle("/.*", "a", 0.5);
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", trickling.url(""));
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", trickling.url("/zephra/report"));
  testsupport::ScopedEnvironment content("ZELVO_CONTENT_SERVICE", trickling.url(""));
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path home = temp / ("home" + std::to_string(signal));
    // In real time, so that the collector is still asked when the signal
    // comes, on a recording that outlasts a slow start: the signal ends the
    // run, never the recording.
    const program::Started child = program::startZelvo(
        {"--no-window", "--tone", "A4", "--input", recordingOf(temp.path(), "long.wav", 2 * kHangBound, 440)}, home,
        temp / "stderr");
    ASSERT_GE(child.pid, 0);
    std::string out;
    char buffer[4096];
    while (out.find('\n') == std::string::npos) {
      pollfd ready{child.out, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(kHangBound * 1000)) <= 0) break;
      const ssize_t n = read(child.out, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(out.find('\n'), std::string::npos) << "nothing printed";
    kill(child.pid, signal);
    const int status = program::waitZelvoWithin(child.pid, kHangBound);
    close(child.out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
  }
}

// Two runs on one home while the content service serves a listed file
// slowly (a quarter of it, then nothing until the test lets the rest go):
// the file is fetched by one run alone and stored as listed, whole. The
// second run is held up at its start, as a loaded machine may hold it,
// until well after the first has asked for the file: it comes while that
// download waits. A run that ends mid-download leaves the file to the next
// run, so both play a recording that outlasts every wait below: they end
// by the test's SIGINT, never by themselves.
TEST(ZelvoServices, TwoRunsOnOneHomeFetchASlowFileOnceAndStoreItWhole) {
  testsupport::TempDir temp;
  std::string bytes(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& byte : bytes) byte = static_cast<char>(random());
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
  testsupport::LoopbackServer service;
  testsupport::Body slow(bytes, "application/octet-stream");
  slow.holdAfter = bytes.size() / 4;
  service.serve("/files/Tones.dat", slow);
  service.handle("/api/.*", [&service, crc](const RecordedRequest&) {
    return Reply(200,
                 R"({"status":1,"version":2,"files":[{"name":"Tones.dat","url":")" + service.url("/files/Tones.dat") +
                     R"(","crc":")" + std::to_string(crc) + R"(","version":1}]})",
                 "application/json");
  });
  testsupport::LoopbackServer collectors;
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collectors.url(""));
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collectors.url("/zephra/report"));
  testsupport::ScopedEnvironment content("ZELVO_CONTENT_SERVICE", service.url(""));

  const fs::path home = temp / "home";
  // A4 throughout, for the first lines; as long as the first start, the
  // request, the hold, the second start and the rest of the file may take.
  const std::vector<std::string> args = {"--no-window", "--tone", "A4", "--input",
                                         recordingOf(temp.path(), "long.wav", 2 * kHangBound + 90, 440)};
  const auto printed = [](const program::Started& run) {
    pollfd ready{run.out, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(kHangBound * 1000)) == 1;
  };
  // Their first lines: each has started, and its update with it.
  program::Started a = program::startZelvo(args, home, temp / "a.err");
  program::KilledUnlessWaited aGuard{a};
  ASSERT_GE(a.pid, 0);
  ASSERT_TRUE(printed(a)) << "nothing printed by a.err";
  program::Started b = program::startZelvo(args, home, temp / "b.err");
  program::KilledUnlessWaited bGuard{b};
  ASSERT_GE(b.pid, 0);
  kill(b.pid, SIGSTOP);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.hits("/files/Tones.dat") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(15));
  kill(b.pid, SIGCONT);
  ASSERT_GE(service.hits("/files/Tones.dat"), 1) << "the first run did not ask for the file within 30 s";
  ASSERT_TRUE(printed(b)) << "nothing printed by b.err";
  // Time for the second run to ask as well, were it to.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  service.release();
  const fs::path stored = home / "Library/Caches/config/Tones.dat";
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(stored) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (program::Started* run : {&a, &b}) {
    kill(run->pid, SIGINT);
    program::waitZelvoWithin(run->pid, kHangBound);
    run->pid = -1;
  }
  ASSERT_TRUE(fs::exists(stored)) << "the file was not stored within 30 s of the rest being sent";
  EXPECT_TRUE(testsupport::readFile(stored) == bytes) << "stored " << fs::file_size(stored) << " bytes";
  EXPECT_EQ(service.hits("/files/Tones.dat"), 1);
}

Records jobFileRecords(const fs::path& home) { return recordsIn(plat::readPropertyList(orivoJobFile(home))["body"]); }

int timesIn(const Records& records, const std::string& record) {
  const auto found = records.find(record);
  return found == records.end() ? 0 : found->second;
}

// Real-time runs on one home with a two-second recording, the second
// client aimed at a collector that refuses every upload (the records stay
// in the job file) or at one that accepts them.
class ZelvoSharedHome : public testing::Test {
 protected:
  ZelvoSharedHome() {
    refusing_.handle("/app_logs", [](const RecordedRequest&) { return Reply(500, "no"); });
  }

  testsupport::TempDir temp_;
  testsupport::LoopbackServer refusing_;
  AcceptingCollector accepting_;
  const fs::path home_ = temp_ / "home";
  const std::vector<std::string> args_ = {"--no-window", "--tone", "A4", "--input", shortRecording(temp_.path())};
};

// Three runs at once on one home whose collector refuses every upload,
// beside a fourth on a home of its own: the shared job file holds all
// three runs' records, as many as the lone run's three times; the next
// run's upload carries each of them once. What a run records depends on
// what the runs before it stored (a first start records more, a mode
// already stored is not chosen again), and which of three runs at once
// reads the home before another stored its settings depends on the load:
// so each home has had one such run before, its records cleared.
TEST_F(ZelvoSharedHome, ThreeRunsAtOnceKeepEveryRecordAndTheNextUploadCarriesEachOnce) {
  const fs::path alone = temp_ / "alone";
  {
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", refusing_.url(""));
    for (const fs::path& where : {home_, alone}) {
      ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, where).status, 0) << "the run before on " << where;
      fs::remove(orivoJobFile(where));
    }
    std::vector<std::thread> runs;
    for (const fs::path& where : {home_, home_, home_, alone}) {
      runs.emplace_back([this, where] {
        EXPECT_EQ(program::runZelvoWithin(kHangBound, args_, where).status, 0) << "a run on " << where;
      });
    }
    for (std::thread& run : runs) run.join();
  }
  const Records lone = jobFileRecords(alone);
  const Records stored = jobFileRecords(home_);
  ASSERT_EQ(countIn(lone, "launch"), 1);
  for (const char* list : {"launch", "event", "terminate"}) {
    EXPECT_EQ(countIn(stored, list), 3 * countIn(lone, list)) << list << " records of three runs";
  }

  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", accepting_.url());
  ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "the uploading run";
  const Records carried = accepting_.carried();
  for (const auto& [record, times] : stored) EXPECT_EQ(timesIn(carried, record), times) << record;
  EXPECT_EQ(countIn(carried, "launch"), 4) << "the three runs' launches and the uploading run's";
}

// A long real-time run is under way (its uploads refused) while a second
// run uploads what an earlier run left in the job file and ends; then the
// long run ends, and a third run uploads. The second run carries each of
// the earlier run's records as often as the file held it, the long run's
// end puts none of them back, and the third run carries what the file
// holds then: no record reaches the collector twice.
TEST_F(ZelvoSharedHome, AnUploadDuringALongRunIsNeverRepeatedByTheNextOne) {
  // Ended by SIGINT below, long before its recording ends.
  program::Started longRun;
  program::KilledUnlessWaited longRunGuard{longRun};
  int refusals = 0;
  {
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", refusing_.url(""));
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "the earlier run";
    ASSERT_GT(countIn(jobFileRecords(home_), "launch"), 0) << "the earlier run left no records";
    refusals = refusing_.hits("/app_logs");
    longRun = program::startZelvo(
        {"--no-window", "--tone", "A4", "--input", recordingOf(temp_.path(), "minute.wav", 60)}, home_,
        temp_ / "long.err");
    ASSERT_GE(longRun.pid, 0);
  }
  // Its launch mark has read the job file once its upload was refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (refusing_.hits("/app_logs") == refusals && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(refusing_.hits("/app_logs"), refusals) << "the long run's launch upload did not come within 60 s";

  const Records earlier = jobFileRecords(home_);
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", accepting_.url());
  ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "the uploading run";
  const Records first = accepting_.carried();
  for (const auto& [record, times] : earlier) EXPECT_EQ(timesIn(first, record), times) << record;
  kill(longRun.pid, SIGINT);
  const int ended = program::waitZelvoWithin(longRun.pid, kHangBound);
  longRun.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGINT) << "the long run's wait status " << ended;
  const Records left = jobFileRecords(home_);
  for (const auto& [record, times] : left) EXPECT_EQ(first.count(record), 0u) << "sent, and back in the file: " << record;
  ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "the last uploading run";

  Records second = accepting_.carried();
  for (const auto& [record, times] : first) second[record] -= times;
  for (const auto& [record, times] : left) EXPECT_EQ(second[record], times) << record;
  const Records carried = accepting_.carried();
  // Every run's launch; the ended sessions of all but the last run.
  EXPECT_EQ(countIn(carried, "launch"), 4);
  EXPECT_EQ(countIn(carried, "terminate"), 6);
}

// The most records the second client's job file keeps (README): at most
// the newest this many stay.
constexpr int kStoredRecordsBound = 1000;
// As many stored events as about 1,600 runs with no collector used to
// leave (8,385,292 bytes as XML, all the reader takes; the test writes
// them as a binary list, which a save would write out as XML).
constexpr int kFullJobFile = 21310;

int recordCount(const Records& records) {
  int count = 0;
  for (const auto& [record, times] : records) count += times;
  return count;
}

// An event as the second client stores it, the `n`th of a long series.
plat::Value storedEvent(const std::string& label, int n) {
  return plat::Value::Dictionary{{"acc", 1},
                                 {"date", "2026-12-14"},
                                 {"label", label},
                                 {"session_id", "E54CBC42526262C6B9279495A51CA265"},
                                 {"tag", "Temp_Set"},
                                 {"time", "21:00:00"},
                                 {"ts", 1797282000.18 + n}};
}

// A home whose job file is full, with the pending file of a run that
// ended before it could write its five events beside it.
class ZelvoFullJobFile : public testing::Test {
 protected:
  void SetUp() override {
    {
      testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
      ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "the run that makes the home";
    }
    plat::Value::Array stored;
    for (int i = 0; i < kFullJobFile; ++i) stored.push_back(storedEvent("L" + std::to_string(i), i));
    const std::string full =
        plat::propertyListBytes(plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", stored}}}},
                                plat::PropertyListFormat::Binary);
    ASSERT_FALSE(full.empty());
    testsupport::writeFile(orivoJobFile(home_), full);
    plat::Value::Array theirs;
    for (int i = 0; i < 5; ++i) theirs.push_back(storedEvent("P" + std::to_string(i), kFullJobFile + i));
    const std::string bytes =
        plat::propertyListBytes(plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", theirs}}}},
                                plat::PropertyListFormat::Binary);
    ASSERT_FALSE(bytes.empty());
    testsupport::writeFile(orivoJobFile(home_).string() + ".99999-12345.pending", bytes);
  }
  // The files beside the job file that wait to be merged into it.
  int pendingFiles() const {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(orivoJobFile(home_).parent_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      count += name.rfind(".com.quorvel.zelvo_orivo.plist.", 0) == 0 &&
               (name.ends_with(".pending") || name.ends_with(".claimed"));
    }
    return count;
  }

  testsupport::TempDir temp_;
  const fs::path home_ = temp_ / "home";
  const std::vector<std::string> args_ = {"--no-window", "--input", shortRecording(temp_.path())};
};

// A collector that accepts: the next run sends the stored records (the
// newest within the bound, and the ended run's) and leaves the file
// smaller; the runs after it leave no pending file.
TEST_F(ZelvoFullJobFile, AnAcceptingCollectorGetsTheStoredRecordsAndNoPendingFileStays) {
  AcceptingCollector collector;
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url());
  // A run that plays ten seconds in real time: the read of the full file
  // and the upload have the time they take on a loaded machine, where a
  // file run's end would not wait for them.
  const std::vector<std::string> playing = {"--no-window", "--tone", "A4", "--input",
                                            recordingOf(temp_.path(), "ten.wav", 10)};
  ASSERT_EQ(program::runZelvoWithin(kHangBound, playing, home_, "/dev/null", temp_ / "err").status, 0);
  const Records carried = collector.carried();
  EXPECT_GE(countIn(carried, "event"), kStoredRecordsBound / 2) << testsupport::readFile(temp_ / "err");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(timesIn(carried, recordText("event", storedEvent("P" + std::to_string(i), kFullJobFile + i))), 1)
        << "the ended run's event " << i;
  }
  EXPECT_LE(recordCount(jobFileRecords(home_)), kStoredRecordsBound) << "records left in the file";
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_).status, 0) << "run " << run;
    EXPECT_EQ(pendingFiles(), 0) << "after run " << run;
  }
  for (const auto& [record, uploads] : collector.sentAgain()) ADD_FAILURE() << "sent by " << uploads << ": " << record;
}

// No collector: each of three runs leaves the job file within its bound
// and no pending file, and says once how many records gave way.
TEST_F(ZelvoFullJobFile, WithNoCollectorTheFileStaysWithinItsBoundAndTheOldestGiveWay) {
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path err = temp_ / ("err" + std::to_string(run));
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args_, home_, "/dev/null", err).status, 0);
    const std::string said = testsupport::readFile(err);
    const Records stored = jobFileRecords(home_);
    EXPECT_LE(recordCount(stored), kStoredRecordsBound) << said;
    EXPECT_GE(recordCount(stored), kStoredRecordsBound / 2) << said;
    EXPECT_EQ(pendingFiles(), 0) << said;
    EXPECT_EQ(timesIn(stored, recordText("event", storedEvent("L0", 0))), 0) << "the oldest record stayed";
    EXPECT_EQ(timesIn(stored, recordText("event", storedEvent("P4", kFullJobFile + 4))), 1)
        << "the ended run's newest record is gone";
    size_t lines = 0;
    for (size_t at = said.find("gave way"); at != std::string::npos; at = said.find("gave way", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_EQ(said.find("another program holds the lock"), std::string::npos) << said;
  }
}

// A job file of 900 stored events, one with a `ts` that is not a number
// and one with an infinite one, which no JSON can carry, against a
// collector that accepts: the next run's upload carries the other 898 (and
// the run's own), and the run says once that it left the two out, naming
// the job file. Before, every run's upload failed whole on them, for good.
TEST(ZelvoJobFile, RecordsNoJSONCanCarryAreLeftOutSaidOnceAndTheRestGo) {
  testsupport::TempDir temp;
  const fs::path home = temp / "home";
  const std::vector<std::string> args = {"--no-window", "--tone", "A4", "--input", shortRecording(temp.path())};
  {
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0) << "the run that makes the home";
  }
  constexpr int kStored = 900;
  const std::set<int> bad = {300, 600};
  plat::Value::Array stored;
  for (int i = 0; i < kStored; ++i) {
    plat::Value event = storedEvent("L" + std::to_string(i), i);
    if (i == 300) event.set("ts", std::numeric_limits<double>::quiet_NaN());
    if (i == 600) event.set("ts", std::numeric_limits<double>::infinity());
    stored.push_back(std::move(event));
  }
  const std::string bytes =
      plat::propertyListBytes(plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", stored}}}},
                              plat::PropertyListFormat::Binary);
  ASSERT_FALSE(bytes.empty());
  testsupport::writeFile(orivoJobFile(home), bytes);

  AcceptingCollector collector;
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url());
  const fs::path err = temp / "err";
  ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home, "/dev/null", err).status, 0);
  const std::string said = testsupport::readFile(err);
  const Records carried = collector.carried();
  EXPECT_EQ(collector.unread(), 0);
  for (int i = 0; i < kStored; ++i) {
    if (bad.count(i) != 0) continue;
    ASSERT_EQ(timesIn(carried, recordText("event", storedEvent("L" + std::to_string(i), i))), 1)
        << "stored event " << i << "\n" << said;
  }
  EXPECT_GE(countIn(carried, "launch"), 1) << "the run's own launch";
  std::vector<std::string> lines;
  for (size_t at = said.find("left out"); at != std::string::npos; at = said.find("left out", at + 1)) {
    const size_t newline = said.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    lines.push_back(said.substr(begin, said.find('\n', at) - begin));
  }
  ASSERT_EQ(lines.size(), 1u) << said;
  EXPECT_NE(lines[0].find("2 records"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(orivoJobFile(home).string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("nan"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("inf"), std::string::npos) << lines[0];
  EXPECT_EQ(said.find("-JSONFragment failed"), std::string::npos) << said;
}

// The first client's collector: it keeps each report as it came and
// answers it after the delay the test sets (the server's own log of
// requests is taken before a body is read); the second client's uploads
// are accepted at once, so that its wait at the end is short.
class ReportCollector {
 public:
  ReportCollector() {
    server_.handle("/zephra/report", [this](const RecordedRequest& report) {
      std::lock_guard lock(mutex_);
      ++received_[report.body];
      Reply reply(200, "", "application/octet-stream");
      reply.delaySeconds = delay_;
      return reply;
    });
    server_.handle("/app_logs", [](const RecordedRequest&) { return Reply(200, "{\"success\": \"ok\"}"); });
  }
  void answerAfter(double seconds) {
    std::lock_guard lock(mutex_);
    delay_ = seconds;
  }
  // Each report body received, with how often it came.
  std::map<std::string, int> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> received_;  // guarded by mutex_
  double delay_ = 0;                     // guarded by mutex_
  testsupport::LoopbackServer server_;   // last: its handler uses the members above
};

// The report blocks a home keeps for a later upload: the client's files
// without a dot in their names (the index and the session files have one).
std::vector<std::string> waitingReports(const fs::path& home) {
  std::vector<std::string> blocks;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(home / "Library/Application Support/ZephraFiles", ignored)) {
    if (entry.path().filename().string().find('.') == std::string::npos) {
      blocks.push_back(testsupport::readFile(entry.path()));
    }
  }
  return blocks;
}

// Runs one after another on one home whose report collector answers
// within the end's bound (0.3 s), headless and in a window: the end lets
// every answer in, so each report reaches the collector once and none is
// left waiting.
TEST(ZelvoReports, AReportAnsweredWithinTheEndsBoundIsSentOnce) {
  testsupport::TempDir temp;
  testsupport::Xvfb server;
  struct Mode {
    const char* name;
    std::vector<std::string> options;
  };
  const std::vector<Mode> modes = {{"headless", {"--no-window"}}, {"in a window", {}}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const bool window = mode.options.empty();
    // The window's runs come last.
    if (window && server.display().empty()) GTEST_SKIP() << server.reason();
    testsupport::ScopedEnvironment display("DISPLAY", window ? std::optional(server.display()) : std::nullopt);
    // The window system's libraries leave allocations the leak checker
    // cannot place; not ours.
    std::optional<testsupport::ScopedEnvironment> leaks;
    if (window) leaks.emplace("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    ReportCollector collector;
    collector.answerAfter(0.3);
    testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collector.url("/zephra/report"));
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url(""));
    const fs::path home = temp / mode.name;
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"--input", shortRecording(temp.path())});
    for (int run = 1; run <= 3; ++run) {
      ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0) << "run " << run;
      EXPECT_TRUE(waitingReports(home).empty()) << "reports left to send after run " << run;
    }
    const std::map<std::string, int> received = collector.received();
    EXPECT_GE(received.size(), 3u) << "a report of each run";
    for (const auto& [body, times] : received) EXPECT_EQ(times, 1) << "a report of " << body.size() << " bytes";
  }
}

// A collector that answers only after the end's bound: the report it was
// not heard to accept waits on the home and goes once more with the next
// run (answered within the bound), and never again after.
TEST(ZelvoReports, AReportWhoseAnswerCameTooLateGoesOnceMore) {
  testsupport::TempDir temp;
  ReportCollector collector;
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collector.url("/zephra/report"));
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url(""));
  const fs::path home = temp / "home";
  const std::vector<std::string> args = {"--no-window", "--input", shortRecording(temp.path())};

  collector.answerAfter(4);
  ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0) << "the run whose answers come late";
  const std::vector<std::string> late = waitingReports(home);
  ASSERT_FALSE(late.empty()) << "no report kept for the next run";
  for (const std::string& body : late) EXPECT_EQ(collector.received().count(body), 1u) << "kept, but never sent";

  collector.answerAfter(0.3);
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(program::runZelvoWithin(kHangBound, args, home).status, 0) << "prompt run " << run;
    EXPECT_TRUE(waitingReports(home).empty()) << "reports left to send after prompt run " << run;
  }
  for (const auto& [body, times] : collector.received()) {
    const bool wasLate = std::find(late.begin(), late.end(), body) != late.end();
    EXPECT_EQ(times, wasLate ? 2 : 1) << (wasLate ? "a late" : "a") << " report of " << body.size() << " bytes";
  }
}

}  // namespace
