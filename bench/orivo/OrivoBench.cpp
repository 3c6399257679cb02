// The second analytics client's costs that grow with use: an upload body of
// many records written as JSON and compressed, the identifier's first read
// over a full store of 100 slots, and a start over a job file of stored
// records (the main thread's first event while the file is read, and the
// read itself).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/OperationQueue.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "sys/SlotStore.h"

namespace {

plat::Value uploadBody(int records) {
  plat::Value events = plat::Value::Array{};
  for (int i = 0; i < records; ++i) {
    ORANEvent event;
    event.setEvent_id("tuned");
    event.setLabel("guitar string " + std::to_string(i % 6));
    event.setAcc(1);
    events.append(event.attributes());
  }
  return plat::Value::Dictionary{
      {"header", plat::Value::Dictionary{{"device_id", std::string(40, 'a')}, {"os", "Linux"}}},
      {"body", plat::Value::Dictionary{{"event", events}}}};
}

void BM_UploadBody(benchmark::State& state) {
  const plat::Value body = uploadBody(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::optional<std::string> text = ORANUtil::JSONFragment(body);
    const plat::Value::Data data(text->begin(), text->end());
    const auto packed = ORANUtil::deflatedDataPrefixedWith(plat::Value::Data{'O', 'R'}, -1, data);
    benchmark::DoNotOptimize(packed);
    bytes = data.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UploadBody)->Arg(10)->Arg(1000);

void BM_StickyUDIDFirstValueOverFullStore(benchmark::State& state) {
  char pattern[] = "/tmp/orivo-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  plat::setHomeDirectory(root + "/home");
  plat::UserDefaults::resetStandardUserDefaults();
  plat::SlotStore::setDefaultDirectory(root + "/slots");
  {
    auto store = plat::SlotStore::open(root + "/slots");
    for (int slot = 0; slot < OrivoAgentStickyUDID::kSlotCount; ++slot) {
      OrivoAgentStickyUDID::setDict(
          plat::Value::Dictionary{{"StickyUDID", OrivoAgentStickyUDID::generateFreshStickyUDID()},
                                  {"StickyUDID_appUID", "app " + std::to_string(slot)}},
          *store, kOrivoStickyUDIDSlotPrefix + std::to_string(slot));
    }
  }
  for (auto _ : state) {
    OrivoAgentStickyUDID::resetCacheForTesting();
    benchmark::DoNotOptimize(OrivoAgentStickyUDID::value());
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_StickyUDIDFirstValueOverFullStore)->Unit(benchmark::kMicrosecond);

// A home whose job file holds `records` events, as a user's grows run after
// run when no collector accepts them. No network is seen, so no upload of
// them all runs between the starts.
class StoredRecordsHome {
 public:
  explicit StoredRecordsHome(int records) {
    char pattern[] = "/tmp/orivo-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    plat::setHomeDirectory(root_ + "/home");
    plat::UserDefaults::resetStandardUserDefaults();
    plat::SlotStore::setDefaultDirectory(root_ + "/slots");
    setenv("ZELVO_MACHINE", "arm64", 1);
    ORANUtil::setIPv4InterfaceNamesSource([] { return std::vector<std::string>{}; });
    OrivoAgent::setCrashCatcherInstaller([] {});
    plat::Value::Array events;
    for (int i = 0; i < records; ++i) {
      std::string label = std::to_string(i);
      label.insert(label.begin(), 'L');
      events.push_back(plat::Value::Dictionary{{"acc", 1},
                                               {"date", "2026-12-14"},
                                               {"label", std::move(label)},
                                               {"session_id", "E54CBC42526262C6B9279495A51CA265"},
                                               {"tag", "Temp_Set"},
                                               {"time", "21:00:00"},
                                               {"ts", 1797282000.18 + i}});
    }
    if (records > 0) {
      plat::writePropertyList(OrivoAgentInternal::jobFilePath(),
                              plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", events}}}});
    }
  }
  ~StoredRecordsHome() {
    OrivoAgent::resetForTesting();
    ORANUtil::setIPv4InterfaceNamesSource({});
    unsetenv("ZELVO_MACHINE");
    std::filesystem::remove_all(root_);
  }
  // Waits for the client's queues and saves, then forgets the client's
  // state and what it knew of the file, as a new process starts.
  static void restart() {
    OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
    internal.creatQueue().waitUntilAllOperationsAreFinished();
    internal.sendQueue().waitUntilAllOperationsAreFinished();
    internal.waitForSaves();
    OrivoAgent::resetForTesting();
  }

 private:
  std::string root_;
};

// From the client's start to the main thread's first event, taken while the
// launch mark reads the job file (the program's first readings wait for the
// main thread). Should stay far under 0.2 s at every size.
void BM_FirstEventWhileTheJobFileIsRead(benchmark::State& state) {
  StoredRecordsHome home(static_cast<int>(state.range(0)));
  std::mutex mutex;
  std::condition_variable reading;
  bool readBegun = false;
  OrivoAgent::sharedInternal().setJobFileHookForTesting([&](OrivoAgentInternal::JobFileStep step) {
    if (step != OrivoAgentInternal::JobFileStep::Read) return;
    std::lock_guard lock(mutex);
    readBegun = true;
    reading.notify_all();
  });
  for (auto _ : state) {
    StoredRecordsHome::restart();
    {
      std::lock_guard lock(mutex);
      readBegun = false;
    }
    const auto start = std::chrono::steady_clock::now();
    OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
    OrivoAgent::startSession();
    {
      std::unique_lock lock(mutex);
      reading.wait(lock, [&] { return readBegun; });
    }
    benchmark::DoNotOptimize(OrivoAgent::sessionIDString());
    OrivoAgent::event("first");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  StoredRecordsHome::restart();
  OrivoAgent::sharedInternal().setJobFileHookForTesting({});
}
// Each start costs the read besides the time measured: a fixed count.
BENCHMARK(BM_FirstEventWhileTheJobFileIsRead)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The launch mark's own work on the job file, on the client's queue: read
// and merged into memory (not written back).
void BM_JobFileReadAtLaunch(benchmark::State& state) {
  StoredRecordsHome home(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    StoredRecordsHome::restart();
    state.ResumeTiming();
    OrivoAgentInternal::loadJobFromFileAndInstance();
  }
  state.counters["records"] = static_cast<double>(OrivoAgent::sharedInternal().instanceData().events.size());
}
BENCHMARK(BM_JobFileReadAtLaunch)
    ->Arg(0)
    ->Arg(OrivoAgentInternal::kMaxStoredRecords)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// A read of the job file as a hold has it (an upload's, a launch mark's
// crash-note filing): `records` events, at most the bound since the file
// is kept within it.
void BM_JobFileReadInAHold(benchmark::State& state) {
  StoredRecordsHome home(static_cast<int>(state.range(0)));
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  size_t read = 0;
  for (auto _ : state) {
    internal.changeJobFile([&](ORANJobData& stored) {
      read = stored.events.size();
      return false;
    });
  }
  state.counters["records"] = static_cast<double>(read);
}
BENCHMARK(BM_JobFileReadInAHold)
    ->Arg(OrivoAgentInternal::kMaxStoredRecords)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// A save of one event into a job file at the bound (the oldest gives
// way), as every run's end makes one: read, merged, written.
void BM_SaveIntoTheJobFile(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  StoredRecordsHome home(records);
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  double ts = 1897282000.0;
  for (auto _ : state) {
    internal.addEvent(plat::Value::Dictionary{{"tag", "saved"}, {"ts", ts += 1}});
    internal.jobToFile();
  }
}
BENCHMARK(BM_SaveIntoTheJobFile)->Arg(OrivoAgentInternal::kMaxStoredRecords)->Unit(benchmark::kMillisecond);

// One hold of the job file (at its bound) that merges `files` pending files
// of ended runs, each as large as a run leaves one: 1,000 events and 1,000
// removals, most of which find nothing. Its cost should grow with what the
// files hold, not with its square: twenty files well under 5 s of
// processor time.
void BM_MergeEndedRunsFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  constexpr int kRecords = 1000;
  StoredRecordsHome home(static_cast<int>(OrivoAgentInternal::kMaxStoredRecords));
  const auto event = [](const std::string& label, double ts) {
    return plat::Value(plat::Value::Dictionary{{"acc", 1},
                                               {"date", "2026-12-15"},
                                               {"label", label},
                                               {"session_id", "AB000000000000000000000000000001"},
                                               {"tag", "Temp_Set"},
                                               {"time", "10:00:00"},
                                               {"ts", ts}});
  };
  std::vector<std::string> contents;
  for (int file = 0; file < files; ++file) {
    plat::Value::Array body;
    plat::Value::Array removed;
    for (int i = 0; i < kRecords; ++i) {
      const std::string suffix = std::to_string(file) + "_" + std::to_string(i);
      body.push_back(event("P" + suffix, 1797300000.0 + file * kRecords + i));
      removed.push_back(event("R" + suffix, 1.0 + i));
    }
    contents.push_back(plat::propertyListBytes(
        plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", body}}},
                                {"removed", plat::Value::Dictionary{{"event", removed}}}},
        plat::PropertyListFormat::Binary));
  }
  const std::string stored = [] {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(OrivoAgentInternal::jobFilePath(), ignored);
    std::string bytes(size, '\0');
    std::FILE* in = std::fopen(OrivoAgentInternal::jobFilePath().c_str(), "rb");
    if (in != nullptr) {
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
      std::fclose(in);
    }
    return bytes;
  }();
  const auto put = [](const std::string& path, const std::string& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  };
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    put(OrivoAgentInternal::jobFilePath(), stored);
    for (int file = 0; file < files; ++file) {
      put(OrivoAgentInternal::jobFilePath() + "." + std::to_string(3000000 + file) + "-12345.pending",
          contents[static_cast<size_t>(file)]);
    }
    state.ResumeTiming();
    internal.changeJobFile([&](ORANJobData& merged) {
      kept = merged.events.size();
      return false;
    });
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_MergeEndedRunsFiles)->Arg(1)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
