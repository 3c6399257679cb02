#include "services/KOVAnalyze.h"

#include <deque>
#include <mutex>

namespace {

struct Recorder {
  std::mutex mutex;
  std::deque<KOVAnalyze::Record> records;

  void add(KOVAnalyze::Kind kind, std::string_view name, plat::Value parameters) {
    std::lock_guard lock(mutex);
    if (records.size() == KOVAnalyze::kCapacity) records.pop_front();
    records.push_back({kind, std::string(name), std::move(parameters)});
  }
};

Recorder& recorder() {
  static Recorder* r = new Recorder;  // lives until the process ends
  return *r;
}

}  // namespace

void KOVAnalyze::logEvent(std::string_view name) { recorder().add(Kind::Event, name, {}); }

void KOVAnalyze::logEvent(std::string_view name, const plat::Value& parameters) {
  recorder().add(Kind::Event, name, parameters);
}

void KOVAnalyze::endEvent(std::string_view name) { recorder().add(Kind::EndEvent, name, {}); }

void KOVAnalyze::endTimedEvent(std::string_view name, const plat::Value& parameters) {
  recorder().add(Kind::EndEvent, name, parameters);
}

void KOVAnalyze::beginLogPageView(std::string_view page) { recorder().add(Kind::BeginPageView, page, {}); }

void KOVAnalyze::endLogPageView(std::string_view page) { recorder().add(Kind::EndPageView, page, {}); }

std::vector<KOVAnalyze::Record> KOVAnalyze::recordedEvents() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return {r.records.begin(), r.records.end()};
}

void KOVAnalyze::clearRecordedEvents() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.records.clear();
}
