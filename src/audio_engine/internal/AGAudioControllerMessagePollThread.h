#pragma once
// The engine's message poll thread. It carries no messages itself: it
// watches the ring of messages from the audio thread and asks the main
// thread to collect them, every poll interval (0.1 s while idle, the buffer
// duration while responses are pending). It lives while the engine runs.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class AGAudioControllerMessagePollThread {
 public:
  static constexpr const char* kThreadName = "com.zelvo.audioengine.AGAudioControllerMessagePollThread";

  // What the thread watches (the message exchange): both are called on the
  // poll thread.
  class Source {
   public:
    // The ring of messages for the main thread holds something.
    virtual bool hasMessagesForMainThread() const = 0;
    // Asks the main thread to collect them.
    virtual void requestPollOnMainThread() = 0;

   protected:
    ~Source() = default;
  };

  explicit AGAudioControllerMessagePollThread(Source& source);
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

  Source& source_;  // not owned; outlives the thread
  // Relaxed: a plain value read once per turn; no other data hangs on it.
  std::atomic<double> pollInterval_{0.1};
  std::atomic<bool> executing_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;  // guarded by mutex_
  std::thread thread_;
};
