#include "interapp/LBRealTimeLog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "interapp/databus/DBLog.h"

namespace {

constexpr std::size_t kSlotCount = 64;
constexpr std::size_t kLineBytes = 192;
constexpr double kDrainInterval = 0.1;

enum SlotState : uint32_t { kFree = 0, kWriting = 1, kReady = 2 };

struct Slot {
  // kFree → kWriting by the producer that wins the exchange; kWriting →
  // kReady (release) once the text is in; kReady → kFree (release) by the
  // drain after it copied the text out. The acquire loads on both sides
  // make the text visible to the thread that takes the slot next.
  std::atomic<uint32_t> state{kFree};
  uint64_t sequence = 0;
  char text[kLineBytes] = {};
};

std::array<Slot, kSlotCount> slots;
// Hands out the order of lines and the slot each producer tries first;
// relaxed: it only spreads producers and sorts lines, it guards nothing.
std::atomic<uint64_t> nextSequence{0};
std::atomic<uint64_t> droppedTotal{0};
// Dropped lines the drain has not reported yet.
std::atomic<uint64_t> droppedUnreported{0};

}  // namespace

bool LBRealTimeLog(const char* format, ...) {
  const uint64_t sequence = nextSequence.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t attempt = 0; attempt < kSlotCount; ++attempt) {
    Slot& slot = slots[(sequence + attempt) % kSlotCount];
    uint32_t expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire,
                                            std::memory_order_relaxed))
      continue;
    slot.sequence = sequence;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(slot.text, sizeof slot.text, format, arguments);
    va_end(arguments);
    slot.state.store(kReady, std::memory_order_release);
    return true;
  }
  droppedTotal.fetch_add(1, std::memory_order_relaxed);
  droppedUnreported.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool LBRealTimeLogStatus(int32_t status, const char* operation, const char* file, int line) {
  const auto code = uint32_t(status);
  const char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  return LBRealTimeLog("%s:%d: %s result %d %08X %4.4s", file, line, operation, int(status), unsigned(code), text);
}

std::size_t LBRealTimeLogDrain() {
  std::array<Slot*, kSlotCount> ready{};
  std::size_t count = 0;
  for (Slot& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kReady) ready[count++] = &slot;
  std::sort(ready.begin(), ready.begin() + long(count),
            [](const Slot* a, const Slot* b) { return a->sequence < b->sequence; });
  for (std::size_t i = 0; i < count; ++i) {
    char line[kLineBytes];
    std::copy(std::begin(ready[i]->text), std::end(ready[i]->text), line);
    ready[i]->state.store(kFree, std::memory_order_release);
    DBLog("%s", line);
  }
  const uint64_t dropped = droppedUnreported.exchange(0, std::memory_order_relaxed);
  if (dropped) DBLog("Warning: %llu log lines from real-time threads were dropped", (unsigned long long)dropped);
  return count;
}

void LBRealTimeLogStartDraining() {
  static std::shared_ptr<plat::Timer> timer;
  if (timer) return;
  timer = plat::Timer::create(kDrainInterval, true, [](plat::Timer&) {
    LBRealTimeLogDrain();
    plat::LimitedLog::reportHeldBack();
  });
  plat::RunLoop::main().addTimer(timer);
}

uint64_t LBRealTimeLogDroppedLineCount() { return droppedTotal.load(std::memory_order_relaxed); }
