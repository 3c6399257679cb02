#pragma once
// What the live path did to the audio it played, counted from the start:
// each event is a place where what plays is not the audio that arrived,
// as it arrived. A steady stream on a healthy path counts none after it has
// started.
//
// The counters of one owner are written by the audio thread alone and read
// by any thread: relaxed atomics, each a lone value (a reader may see one
// count of a pair move before the other).

#include <atomic>
#include <cstdint>

struct LBLiveAudioCounts {
  uint64_t underruns = 0;       // reads that found less queued than they asked for
  uint64_t skips = 0;           // pile-ups thrown away to bring the delay back
  uint64_t skippedFrames = 0;
  uint64_t repairs = 0;         // gaps filled from the path's own earlier output
  uint64_t repairedFrames = 0;
  uint64_t crossfades = 0;      // joins of two stretches: over a skip, live audio fading out or back in

  LBLiveAudioCounts& operator+=(const LBLiveAudioCounts& other) {
    underruns += other.underruns;
    skips += other.skips;
    skippedFrames += other.skippedFrames;
    repairs += other.repairs;
    repairedFrames += other.repairedFrames;
    crossfades += other.crossfades;
    return *this;
  }
  bool operator==(const LBLiveAudioCounts&) const = default;
};

// One counter of a single writer: no read-modify-write needed.
inline void LBCount(std::atomic<uint64_t>& counter, uint64_t by = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
