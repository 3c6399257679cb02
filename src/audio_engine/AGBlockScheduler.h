#pragma once
// A timing receiver that runs blocks at exact host times: each block fires
// in the render interval that contains its time, on the audio thread, with
// the offset of that time in frames from the interval's start (0 when the
// time has already passed). A response block may follow on the main thread.
//
// Threads: scheduling, cancelling and the queries run on the main thread;
// firing runs in the timing callback on the audio thread. The schedule is a
// ring of kScheduleSlots records, so at most kScheduleSlots - 1 are
// pending. The main thread fills the record at `head_` and then advances
// head (release); the audio thread reads head (acquire), fires records and
// advances `tail_` (release) over the empty ones. Whoever moves the tail
// holds `consumerBusy_` (taken by try only) from reading it to writing it:
// the timing callback, or a cancellation's exchange. A record belongs to
// whoever takes its block pointer out of the slot by compare-and-swap: the
// audio thread before it runs the block, a cancellation (inside a
// synchronous exchange, which a caller may serve itself while the audio
// thread is stalled in a block) before it frees it; the loser leaves it
// alone, so a running block is never freed and no record is freed twice.
// The blocks and identifiers of a record are made and destroyed on the main
// thread: a fired record travels to it by value through the message ring,
// and cancelled ones go to the controller's render retirement.
//
// The scheduler fires only while it is registered with its controller as a
// timing receiver, and it must outlive that registration.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/AGAudioTimingReceiver.h"

class AGBlockScheduler final : public AGAudioTimingReceiver {
 public:
  // Audio thread: the render interval's start and the offset in frames.
  using Block = std::function<void(const AudioTimeStamp* intervalStart, UInt32 offset)>;
  using ResponseBlock = std::function<void()>;

  static constexpr int kScheduleSlots = 100;

  // What a pending schedule holds.
  struct Info {
    Block block;
    std::string identifier;
    ResponseBlock response;  // empty when none was given
    uint64_t time = 0;
    AGAudioTimingContext context = AGAudioTimingContextOutput;
  };

  explicit AGBlockScheduler(AGAudioController* audioController);
  ~AGBlockScheduler() override;
  AGBlockScheduler(const AGBlockScheduler&) = delete;
  AGBlockScheduler& operator=(const AGBlockScheduler&) = delete;

  // Runs `block` in the first render interval of `context` that ends after
  // host time `time` (0 never fires). A full schedule logs and drops it.
  void scheduleBlock(Block block, uint64_t time, AGAudioTimingContext context, const std::string& identifier,
                     ResponseBlock mainThreadResponseBlock = {});
  // The identifiers pending, in the order they were scheduled.
  const std::vector<std::string>& schedules() const { return scheduledIdentifiers_; }
  // Removes every pending schedule with this identifier.
  void cancelScheduleWithIdentifier(const std::string& identifier);
  // The first pending schedule with this identifier.
  std::optional<Info> infoForScheduleWithIdentifier(const std::string& identifier) const;

  AGAudioTimingCallback timingReceiverCallback() const override { return &timing; }

  // Host time helpers (ticks of plat host time).
  static uint64_t now();
  static uint64_t hostTicksFromSeconds(double seconds);
  static double secondsFromHostTicks(uint64_t ticks);
  static uint64_t timestampWithSecondsFromNow(double seconds);
  static double secondsUntilTimestamp(uint64_t timestamp);
  static uint64_t timestampWithSecondsFromTimestamp(double seconds, uint64_t timestamp);

 private:
  // Plain data, copied as is into the message ring. A zero block marks an
  // empty slot.
  struct Record {
    Block* block = nullptr;
    ResponseBlock* response = nullptr;
    uint64_t time = 0;
    int32_t context = 0;
    std::string* identifier = nullptr;
  };
  // Fields are relaxed atomics: the main thread may look at a record while
  // the audio thread zeroes it; head and tail order the whole record.
  struct Slot {
    std::atomic<Block*> block{nullptr};
    std::atomic<ResponseBlock*> response{nullptr};
    std::atomic<uint64_t> time{0};
    std::atomic<int32_t> context{0};
    std::atomic<std::string*> identifier{nullptr};
    Record load() const;
    void store(const Record& record);
    void clear() { store(Record{}); }
  };
  struct FiredMessage {
    Record record;
    AGBlockScheduler* scheduler;
    uint64_t serial;
  };

  static void timing(AGAudioTimingReceiver* receiver, AGAudioController* controller, const AudioTimeStamp* time,
                     UInt32 frames, AGAudioTimingContext context);
  static void firedOnMainThread(AGAudioController* controller, void* userInfo, int32_t length);
  static void destroy(const Record& record);
  // Audio thread: moves the tail over empty records, stopping at head.
  void advanceTail();
  void forgetIdentifier(const std::string& identifier);

  // Audio thread: takes the record in `slot` if it is still `record`.
  static bool claim(Slot& slot, const Record& record);
  // Audio thread: hands fired records to the main thread; false when the
  // message ring is full.
  bool handOver(AGAudioController* controller, const Record& record);

  std::array<Slot, kScheduleSlots> schedule_;
  // Audio thread: fired records the full message ring refused, handed over
  // first in a later interval (they never fire twice, and nothing leaks).
  std::array<Record, kScheduleSlots> unsent_{};
  int unsentCount_ = 0;
  std::atomic<int32_t> head_{0};
  std::atomic<int32_t> tail_{0};
  // acquire on taking, release on leaving: one mover of the tail at a time.
  std::atomic<bool> consumerBusy_{false};
  std::vector<std::string> scheduledIdentifiers_;
  AGAudioController* audioController_;
  // Tells a late completion whether its scheduler still exists.
  uint64_t serial_;
};
