/*
 * Turns each call on the two analytics interfaces into one record in a bounded queue. The
 * interface methods only pack their arguments and pass them to add, which takes the same mutex as
 * calls and clear, so recording and reading may happen on different threads.
 */
#include "services/KOVRecordingAnalytics.h"

namespace {

// A missing label becomes a null value while an empty one stays an empty string, so the record
// keeps the two apart.
plat::Value labelOf(const std::optional<std::string>& label) { return label ? plat::Value(*label) : plat::Value(); }

}  // namespace

std::vector<KOVRecordingAnalytics::Call> KOVRecordingAnalytics::calls() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is still held, and later calls do not change the caller's
  // vector.
  return {calls_.begin(), calls_.end()};
}

void KOVRecordingAnalytics::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void KOVRecordingAnalytics::add(const char* client, const char* call, std::string_view name, plat::Value argument) {
  std::lock_guard lock(mutex_);
  // Makes room before the push: with 256 calls held, the next one drops the oldest. Testing for
  // equality is enough because the queue grows only here, one call at a time.
  if (calls_.size() == kCapacity) calls_.pop_front();
  calls_.push_back({client, call, std::string(name), std::move(argument)});
}

// The channel id is accepted but not recorded, so two starts that differ only in it compare equal.
void KOVRecordingAnalytics::startWithAppkey(std::string_view appkey, int32_t reportPolicy,
                                            std::optional<std::string>) {
  add("Orivo", "startWithAppkey:reportPolicy:channelId:", appkey, int64_t{reportPolicy});
}
void KOVRecordingAnalytics::updateOnlineConfig() { add("Orivo", "updateOnlineConfig", {}); }
void KOVRecordingAnalytics::event(std::string_view name) { add("Orivo", "event:", name); }
// Without a label the argument is null, as it is for "event:", and only the call text tells the
// two records apart.
void KOVRecordingAnalytics::event(std::string_view name, std::optional<std::string> label) {
  add("Orivo", "event:label:", name, labelOf(label));
}
void KOVRecordingAnalytics::beginEvent(std::string_view name) { add("Orivo", "beginEvent:", name); }
void KOVRecordingAnalytics::endEvent(std::string_view name) { add("Orivo", "endEvent:", name); }
void KOVRecordingAnalytics::beginEvent(std::string_view name, std::optional<std::string> label) {
  add("Orivo", "beginEvent:label:", name, labelOf(label));
}
void KOVRecordingAnalytics::endEvent(std::string_view name, std::optional<std::string> label) {
  add("Orivo", "endEvent:label:", name, labelOf(label));
}
void KOVRecordingAnalytics::beginLogPageView(std::string_view page) { add("Orivo", "beginLogPageView:", page); }
void KOVRecordingAnalytics::endLogPageView(std::string_view page) { add("Orivo", "endLogPageView:", page); }

void KOVRecordingAnalytics::startSession(std::string_view apiKey) { add("Zephra", "startSession:", apiKey); }
void KOVRecordingAnalytics::logEvent(std::string_view name) { add("Zephra", "logEvent:", name); }
void KOVRecordingAnalytics::logEvent(std::string_view name, const plat::Value& parameters) {
  add("Zephra", "logEvent:withParameters:", name, parameters);
}
void KOVRecordingAnalytics::logEventTimed(std::string_view name, bool timed) {
  add("Zephra", "logEvent:timed:", name, timed);
}
void KOVRecordingAnalytics::logEventWithParametersTimed(std::string_view name, const plat::Value& parameters,
                                                        bool timed) {
  add("Zephra", "logEvent:withParameters:timed:", name, plat::Value::Dictionary{{"parameters", parameters}, {"timed", timed}});
}
void KOVRecordingAnalytics::endTimedEvent(std::string_view name, const plat::Value& parameters) {
  add("Zephra", "endTimedEvent:withParameters:", name, parameters);
}
void KOVRecordingAnalytics::logPageView() { add("Zephra", "logPageView", {}); }
