#pragma once
// A fixed-size single-producer single-consumer queue of short MIDI messages
// for one render thread. No allocation after construction.

#include <array>
#include <atomic>
#include <cstdint>

namespace plat {

struct MidiMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint32_t offsetFrames = 0;  // into the render cycle that takes it
};

class MidiEventQueue {
 public:
  static constexpr uint32_t kCapacity = 1024;  // power of two

  // Producer thread. False when full (the message is dropped).
  bool push(const MidiMessage& m) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    // acquire: the consumer's reads of the slot we are about to reuse are done.
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[tail & (kCapacity - 1)] = m;
    // release: the slot's contents are visible before the new tail.
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer thread.
  bool pop(MidiMessage* out) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    // acquire: pairs with push's release of the tail.
    if (head == tail_.load(std::memory_order_acquire)) return false;
    *out = slots_[head & (kCapacity - 1)];
    // release: our read of the slot happens before the producer reuses it.
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<MidiMessage, kCapacity> slots_{};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
};

}  // namespace plat
