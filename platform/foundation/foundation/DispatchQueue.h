#pragma once
// Dispatch queues and groups: blocks run in order on a queue's own threads.
//
// A serial queue runs one block at a time, in submission order, on its one
// worker thread. A concurrent queue starts blocks in submission order on a
// pool of worker threads that grows up to `width` while work waits. The main
// queue is the main run loop: its blocks run when the main thread runs
// RunLoop::main(). Submitting is safe from any thread. Destroying a queue
// runs what it holds and joins its workers (one releasing the queue from
// inside a block finishes on its own); the process-wide queues, and those
// made with createLasting, are never destroyed.
//
// A group counts work in flight (enter/leave, or blocks submitted through
// it); notify() queues a block for when the count drops to zero.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Serial, Concurrent };

  // A new queue; the label names its worker threads (15 bytes are kept).
  // width 0 means one worker per processor (at least two).
  static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind, size_t width = 0);
  // A new queue that lives until the process ends, so that the end of a
  // run never waits for the work it holds (a picture from outside that
  // takes seconds to decode, a name lookup nobody answers). Each call makes
  // another: keep it, as in `static DispatchQueue& q = createLasting(...)`.
  static DispatchQueue& createLasting(std::string label, Kind kind, size_t width = 0);
  // The queue of the main thread's run loop; it lives until the process ends.
  static DispatchQueue& main();
  // The process-wide concurrent queue for work of default priority; it
  // lives until the process ends.
  static DispatchQueue& global();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  void async(std::function<void()> block);
  // Runs the block on the queue and waits for it. Must not be called from
  // the queue's own thread (that would wait for itself).
  void sync(const std::function<void()>& block);

 private:
  struct MainTag {};
  // What the workers share; they hold it, so a queue released from inside
  // one of its own blocks leaves them nothing dangling.
  struct State;
  DispatchQueue(std::string label, Kind kind, size_t width);
  explicit DispatchQueue(MainTag);
  static void workerLoop(const std::shared_ptr<State>& state);

  const std::string label_;
  const Kind kind_;
  const bool isMain_ = false;
  const size_t width_ = 1;
  std::shared_ptr<State> state_;
};

class DispatchGroup {
 public:
  DispatchGroup() = default;
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter();
  // Leaving more often than entering is a programming error and is ignored.
  void leave();
  // Runs the block on the queue as part of the group.
  void async(DispatchQueue& queue, std::function<void()> block);
  // Queues the block on `queue` once the group is empty (at once when it is).
  void notify(DispatchQueue& queue, std::function<void()> block);
  // Waits until the group is empty or `timeoutSeconds` of real time passed;
  // true when empty.
  bool wait(double timeoutSeconds);

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  size_t count_ = 0;
  std::vector<std::pair<DispatchQueue*, std::function<void()>>> notifications_;
};

}  // namespace plat
