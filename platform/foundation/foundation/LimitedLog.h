#pragma once
// A kind of log line that outside input can cause at any rate (a malformed
// message, a damaged record): said at most once a second of host time. The
// lines held back in between are counted; the count goes with the next line
// of the kind, or is said by reportHeldBack once the second is over.
//
// Kinds are static objects (at namespace scope or static in a function):
// once a kind has held a line back it stays on a list that reportHeldBack
// walks, for the rest of the process.

#include <atomic>
#include <cstdint>

namespace plat {

class LimitedLog {
 public:
  // `kind` names the kind in the lines that only give a count.
  explicit constexpr LimitedLog(const char* kind) : kind_(kind) {}
  LimitedLog(const LimitedLog&) = delete;
  LimitedLog& operator=(const LimitedLog&) = delete;

  // Writes the line (printf format, no newline) to the system log, with
  // " (N more not logged)" when lines were held back since the last one,
  // unless a line of this kind was said less than a second ago: then the
  // line is only counted, without a lock, an allocation or formatting.
  // Any thread.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Says "KIND: N more not logged" for every kind that held lines back and
  // said nothing for a second. Any thread; the programs call it on a timer.
  static void reportHeldBack();

  // Lines of this kind held back since the program started.
  uint64_t heldBackTotal() const { return heldBackTotal_.load(std::memory_order_relaxed); }

 private:
  // Whether a line may be said now; if so, the next second starts.
  bool claimSecond();
  void heldBack();

  const char* kind_;
  // Host ticks before which the kind says nothing. Relaxed: each field is
  // read and changed on its own, the counts only need to add up.
  std::atomic<uint64_t> quietUntil_{0};
  std::atomic<uint64_t> heldBack_{0};
  std::atomic<uint64_t> heldBackTotal_{0};
  // On the list of kinds that held lines back: set once, then never changed;
  // the release of the list's head publishes nextListed_.
  std::atomic<bool> listed_{false};
  LimitedLog* nextListed_ = nullptr;
};

}  // namespace plat
