#pragma once
// The engine's message poll thread. It carries no messages itself: it
// watches the ring of messages from the audio thread and asks the main
// thread to collect them, every poll interval (0.1 s while idle, the buffer
// duration while responses are pending). It lives while the engine runs.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class AGAudioControllerMessageExchange;

class AGAudioControllerMessagePollThread {
 public:
  static constexpr const char* kThreadName = "com.zelvo.audioengine.AGAudioControllerMessagePollThread";

  explicit AGAudioControllerMessagePollThread(AGAudioControllerMessageExchange& exchange);
  ~AGAudioControllerMessagePollThread();
  AGAudioControllerMessagePollThread(const AGAudioControllerMessagePollThread&) = delete;
  AGAudioControllerMessagePollThread& operator=(const AGAudioControllerMessagePollThread&) = delete;

  void start();
  // Ends the loop and waits for the thread to finish. Before start, the
  // thread returns at once when started.
  void cancel();
  bool isExecuting() const { return executing_.load(std::memory_order_acquire); }

  double pollInterval() const { return pollInterval_.load(std::memory_order_relaxed); }
  void setPollInterval(double seconds) { pollInterval_.store(seconds, std::memory_order_relaxed); }

 private:
  void main();

  AGAudioControllerMessageExchange& exchange_;  // not owned; outlives the thread
  // Relaxed: a plain value read once per turn; no other data hangs on it.
  std::atomic<double> pollInterval_{0.1};
  std::atomic<bool> executing_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;  // guarded by mutex_
  std::thread thread_;
};
