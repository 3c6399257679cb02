/*
 * Watches for messages bound for the main thread on a thread of its own, asking for a poll once
 * per interval, until cancel() sets the flag, wakes the wait and joins.
 */
#include "audio_engine/internal/AGAudioControllerMessagePollThread.h"

#include <chrono>

#include "sys/Thread.h"

AGAudioControllerMessagePollThread::AGAudioControllerMessagePollThread(Source& source) : source_(source) {}

AGAudioControllerMessagePollThread::~AGAudioControllerMessagePollThread() { cancel(); }

void AGAudioControllerMessagePollThread::start() {
  if (thread_.joinable()) return;
  executing_.store(true, std::memory_order_release);
  thread_ = std::thread([this] {
    main();
    executing_.store(false, std::memory_order_release);
  });
}

void AGAudioControllerMessagePollThread::cancel() {
  {
    // Held while the flag is set, so the change can't fall between the loop's check and its wait,
    // where the wake-up would be lost.
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AGAudioControllerMessagePollThread::main() {
  plat::setCurrentThreadName(kThreadName);
  std::unique_lock lock(mutex_);
  while (!cancelled_) {
    lock.unlock();
    if (source_.hasMessagesForMainThread()) source_.requestPollOnMainThread();
    lock.lock();
    // Waits out the interval, but a cancel ends the wait at once.
    wake_.wait_for(lock, std::chrono::duration<double>(pollInterval()), [this] { return cancelled_; });
  }
}
