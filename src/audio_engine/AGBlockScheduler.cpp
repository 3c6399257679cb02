#include "audio_engine/AGBlockScheduler.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGMainThreadLiveness.h"
#include "sys/HostTime.h"

namespace {

constexpr int32_t next(int32_t index) { return (index + 1) % AGBlockScheduler::kScheduleSlots; }

}  // namespace

AGBlockScheduler::Record AGBlockScheduler::Slot::load() const {
  return Record{block.load(std::memory_order_relaxed), response.load(std::memory_order_relaxed),
                time.load(std::memory_order_relaxed), context.load(std::memory_order_relaxed),
                identifier.load(std::memory_order_relaxed)};
}

void AGBlockScheduler::Slot::store(const Record& record) {
  block.store(record.block, std::memory_order_relaxed);
  response.store(record.response, std::memory_order_relaxed);
  time.store(record.time, std::memory_order_relaxed);
  context.store(record.context, std::memory_order_relaxed);
  identifier.store(record.identifier, std::memory_order_relaxed);
}

AGBlockScheduler::AGBlockScheduler(AGAudioController* audioController)
    : audioController_(audioController), serial_(AGMainThreadLiveness::add(this)) {}

AGBlockScheduler::~AGBlockScheduler() {
  AGMainThreadLiveness::remove(this);
  // A slot whose block was taken keeps stale pointers: its record went to
  // its completion or to a cancellation.
  for (auto& slot : schedule_) {
    if (const Record record = slot.load(); record.block) destroy(record);
  }
  for (int i = 0; i < unsentCount_; ++i) destroy(unsent_[size_t(i)]);
}

void AGBlockScheduler::destroy(const Record& record) {
  delete record.block;
  delete record.response;
  delete record.identifier;
}

void AGBlockScheduler::scheduleBlock(Block block, uint64_t time, AGAudioTimingContext context,
                                     const std::string& identifier, ResponseBlock mainThreadResponseBlock) {
  const int32_t head = head_.load(std::memory_order_relaxed);
  if (next(head) == tail_.load(std::memory_order_acquire)) {
    AGLog("Unable to schedule block %s: No space in scheduling table.", identifier.c_str());
    return;
  }
  Record record;
  record.block = new Block(block ? std::move(block) : Block([](const AudioTimeStamp*, UInt32) {}));
  record.response = mainThreadResponseBlock ? new ResponseBlock(std::move(mainThreadResponseBlock)) : nullptr;
  record.time = time;
  record.context = context;
  record.identifier = new std::string(identifier);
  schedule_[size_t(head)].store(record);
  // release: the record is complete before the audio thread sees head move.
  head_.store(next(head), std::memory_order_release);
  scheduledIdentifiers_.push_back(identifier);
}

void AGBlockScheduler::forgetIdentifier(const std::string& identifier) {
  auto it = std::find(scheduledIdentifiers_.begin(), scheduledIdentifiers_.end(), identifier);
  if (it != scheduledIdentifiers_.end()) scheduledIdentifiers_.erase(it);
}

void AGBlockScheduler::advanceTail() {
  const int32_t head = head_.load(std::memory_order_acquire);
  int32_t tail = tail_.load(std::memory_order_relaxed);
  while (tail != head && !schedule_[size_t(tail)].block.load(std::memory_order_relaxed)) tail = next(tail);
  // release: the main thread may reuse the slots behind the tail only after
  // they were zeroed.
  tail_.store(tail, std::memory_order_release);
}

void AGBlockScheduler::cancelScheduleWithIdentifier(const std::string& identifier) {
  struct Cancel {
    std::array<int32_t, kScheduleSlots> slots{};
    std::array<Record, kScheduleSlots> records{};
    int count = 0;
    // What the exchange took out of its slot before the audio thread did.
    std::array<bool, kScheduleSlots> cleared{};
  };
  auto cancel = std::make_shared<Cancel>();
  const int32_t head = head_.load(std::memory_order_relaxed);
  for (int32_t i = tail_.load(std::memory_order_acquire); i != head; i = next(i)) {
    const Record record = schedule_[size_t(i)].load();
    if (record.block && *record.identifier == identifier) {
      cancel->slots[size_t(cancel->count)] = i;
      cancel->records[size_t(cancel->count)] = record;
      ++cancel->count;
    }
  }
  if (cancel->count == 0) return;

  const bool exchanged = audioController_->performSynchronousMessageExchangeWithBlock([this, cancel] {
    for (int k = 0; k < cancel->count; ++k) {
      Block* expected = cancel->records[size_t(k)].block;
      // acq_rel: one winner between this and the audio thread's claim; a
      // record that fired meanwhile belongs to its completion.
      cancel->cleared[size_t(k)] = schedule_[size_t(cancel->slots[size_t(k)])].block.compare_exchange_strong(
          expected, nullptr, std::memory_order_acq_rel);
    }
    // The room comes back at once, also while nothing fires (stopped, or
    // not registered); a stalled interval moves the tail itself later.
    if (!consumerBusy_.exchange(true, std::memory_order_acquire)) {
      advanceTail();
      consumerBusy_.store(false, std::memory_order_release);
    }
  });
  if (!exchanged) return;  // nothing was cleared, so nothing may be freed
  struct Cancelled {
    std::vector<Record> records;
    ~Cancelled() {
      for (const Record& record : records) destroy(record);
    }
  };
  auto cancelled = std::make_shared<Cancelled>();
  for (int k = 0; k < cancel->count; ++k) {
    if (!cancel->cleared[size_t(k)]) continue;
    forgetIdentifier(identifier);
    cancelled->records.push_back(cancel->records[size_t(k)]);
  }
  // The audio thread may have loaded these records before the exchange;
  // it never runs a block it could not claim, but the blocks go only once
  // no cycle that saw them runs.
  if (!cancelled->records.empty()) audioController_->retireObjectAfterRender(std::move(cancelled));
}

std::optional<AGBlockScheduler::Info> AGBlockScheduler::infoForScheduleWithIdentifier(
    const std::string& identifier) const {
  const int32_t head = head_.load(std::memory_order_relaxed);
  for (int32_t i = tail_.load(std::memory_order_acquire); i != head; i = next(i)) {
    const Record record = schedule_[size_t(i)].load();
    // The blocks stay alive while this runs: only this thread frees them.
    if (!record.block || *record.identifier != identifier) continue;
    Info info;
    info.block = *record.block;
    info.identifier = *record.identifier;
    if (record.response) info.response = *record.response;
    info.time = record.time;
    info.context = AGAudioTimingContext(record.context);
    return info;
  }
  return std::nullopt;
}

bool AGBlockScheduler::claim(Slot& slot, const Record& record) {
  Block* expected = record.block;
  // acq_rel: pairs with the cancellation's exchange of the same pointer.
  return slot.block.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool AGBlockScheduler::handOver(AGAudioController* controller, const Record& record) {
  const FiredMessage message{record, this, serial_};
  return AGAudioControllerSendAsynchronousMessageToMainThread(controller, &firedOnMainThread, &message,
                                                              int32_t(sizeof message));
}

void AGBlockScheduler::timing(AGAudioTimingReceiver* receiver, AGAudioController* controller,
                              const AudioTimeStamp* time, UInt32 frames, AGAudioTimingContext context) {
  auto* self = static_cast<AGBlockScheduler*>(receiver);
  // A cancellation that its caller served itself is moving the tail: this
  // interval leaves the schedule alone (without waiting) and the next one
  // fires what is due.
  if (self->consumerBusy_.exchange(true, std::memory_order_acquire)) return;
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false, std::memory_order_release); }
  } release{self->consumerBusy_};

  // What the ring refused before goes first, in order.
  int sent = 0;
  while (sent < self->unsentCount_ && self->handOver(controller, self->unsent_[size_t(sent)])) ++sent;
  if (sent > 0) {
    std::copy(self->unsent_.begin() + sent, self->unsent_.begin() + self->unsentCount_, self->unsent_.begin());
    self->unsentCount_ -= sent;
  }

  // acquire: pairs with the release in scheduleBlock.
  const int32_t head = self->head_.load(std::memory_order_acquire);
  const int32_t tail = self->tail_.load(std::memory_order_relaxed);
  if (head == tail) return;

  const uint64_t start = time->mHostTime;
  const uint64_t end =
      start + uint64_t(AGAudioControllerFramesToSeconds(controller, frames) * plat::hostTicksPerSecond());
  for (int32_t i = tail; i != head; i = next(i)) {
    Slot& slot = self->schedule_[size_t(i)];
    const Record record = slot.load();
    if (!record.block || record.context != context || record.time == 0 || record.time > end) continue;
    // No room to keep a refused hand-over: it waits for a later interval.
    if (self->unsentCount_ == kScheduleSlots) break;
    if (!claim(slot, record)) continue;  // cancelled meanwhile
    const UInt32 offset = record.time > start ? UInt32(AGAudioControllerSecondsToFrames(
                                                    controller, double(record.time - start) * plat::hostSecondsPerTick()))
                                              : 0;
    (*record.block)(time, offset);
    // The ring refuses only when the main thread has fallen far behind.
    if (!self->handOver(controller, record)) self->unsent_[size_t(self->unsentCount_++)] = record;
  }
  // Cancelled and fired records leave empty slots; the tail moves over them
  // under the flag taken above.
  self->advanceTail();
}

void AGBlockScheduler::firedOnMainThread(AGAudioController*, void* userInfo, int32_t) {
  FiredMessage message;
  std::memcpy(&message, userInfo, sizeof message);
  if (message.record.response && *message.record.response) (*message.record.response)();
  // A completion that outlives its scheduler only frees its record.
  if (AGMainThreadLiveness::alive(message.scheduler, message.serial)) {
    message.scheduler->forgetIdentifier(*message.record.identifier);
  }
  destroy(message.record);
}

uint64_t AGBlockScheduler::now() { return plat::hostTime(); }

uint64_t AGBlockScheduler::hostTicksFromSeconds(double seconds) { return plat::secondsToHostTicks(seconds); }

double AGBlockScheduler::secondsFromHostTicks(uint64_t ticks) { return plat::hostTicksToSeconds(ticks); }

uint64_t AGBlockScheduler::timestampWithSecondsFromNow(double seconds) {
  return now() + plat::secondsToHostTicks(seconds);
}

double AGBlockScheduler::secondsUntilTimestamp(uint64_t timestamp) {
  return double(int64_t(timestamp - now())) * plat::hostSecondsPerTick();
}

uint64_t AGBlockScheduler::timestampWithSecondsFromTimestamp(double seconds, uint64_t timestamp) {
  return timestamp + plat::secondsToHostTicks(seconds);
}
