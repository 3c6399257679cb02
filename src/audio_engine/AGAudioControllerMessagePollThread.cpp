#include "AGAudioControllerMessagePollThread.h"

#include <chrono>

#include "AGAudioControllerMessageExchange.h"
#include "sys/Thread.h"

AGAudioControllerMessagePollThread::AGAudioControllerMessagePollThread(AGAudioControllerMessageExchange& exchange)
    : exchange_(exchange) {}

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
    if (exchange_.hasMessagesForMainThread()) exchange_.requestPollOnMainThread();
    lock.lock();
    // Waits out the interval, but a cancel ends the wait at once.
    wake_.wait_for(lock, std::chrono::duration<double>(pollInterval()), [this] { return cancelled_; });
  }
}
