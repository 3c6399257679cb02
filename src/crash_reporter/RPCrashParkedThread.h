#pragma once
// A thread that does nothing but wait: start() returns once it runs and is
// parked, stop() wakes it and waits for it to end. Live reports and tests use
// it as a known other thread to stop and walk.

#include <pthread.h>

namespace rpcrash {

class ParkedThread {
 public:
  ParkedThread() = default;
  ~ParkedThread();
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  // False when the thread cannot be created.
  bool start();
  void stop();
  pthread_t thread() const { return thread_; }

 private:
  static void* run(void* self);

  pthread_t thread_{};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
  // Guarded by mutex_.
  bool running_ = false;
  bool released_ = false;
  bool started_ = false;
};

}  // namespace rpcrash
