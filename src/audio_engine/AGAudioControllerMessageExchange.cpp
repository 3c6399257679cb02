#include "audio_engine/internal/AGAudioControllerMessageExchange.h"

#include <chrono>
#include <cstring>
#include <type_traits>

#include "audio_engine/AGAudioControllerMessageHost.h"
#include "audio_engine/AGStatusCheck.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

// A message as it lies in a ring, copied in and out with memcpy (records
// with inline user data leave the next record unaligned).
struct AGAudioControllerMessageExchange::Message {
  Block* block;          // runs on the audio thread; destroyed on the main thread
  Block* responseBlock;  // runs on the main thread, then destroyed
  AGAudioControllerMainThreadMessageHandler handler;
  void* userInfoByReference;
  int32_t userInfoLength;  // inline data follows the record when not by reference
  // Set when the block ran but its response found no room: the record waits
  // in the real-time ring for the next cycle and the block must not run twice.
  bool blockHasRun;

  // Bytes of a record in a ring, without its inline data.
  static constexpr int32_t size() { return int32_t(sizeof(Message)); }
  // Bytes of user data that follow the record in the ring.
  int32_t inlineBytes() const { return userInfoLength > 0 && !userInfoByReference ? userInfoLength : 0; }
  // False when there is nothing for the main thread to run or release: such
  // a record stays on the audio side.
  bool returnsToMainThread() const { return block || responseBlock; }
  // A record that only carries a block back for the main thread to destroy;
  // it answers no exchange and so does not count as a response.
  bool isReleaseOnly() const { return block && !responseBlock && !handler; }
};

AGAudioControllerMessageExchange::AGAudioControllerMessageExchange(AGAudioControllerMessageHost& host)
    : host_(host), alive_(std::make_shared<AGAudioControllerMessageExchange*>(this)) {
  ringsMapped_ = RBCircularBufferInit(&realtimeThreadMessageBuffer_, kRingLength) &&
                 RBCircularBufferInit(&mainThreadMessageBuffer_, kRingLength);
  if (!ringsMapped_) AGLog("AGEN: Couldn't map the message rings; every exchange will be refused");
}

AGAudioControllerMessageExchange::~AGAudioControllerMessageExchange() {
  stopPollThread();
  alive_.reset();
  dropQueuedMessages();
  RBCircularBufferCleanup(&realtimeThreadMessageBuffer_);
  RBCircularBufferCleanup(&mainThreadMessageBuffer_);
}

void AGAudioControllerMessageExchange::dropQueuedMessages() {
  for (RBCircularBuffer* ring : {&realtimeThreadMessageBuffer_, &mainThreadMessageBuffer_}) {
    if (!ring->buffer) continue;
    int32_t available = 0;
    while (const char* tail = static_cast<const char*>(RBCircularBufferTail(ring, &available))) {
      Message message;
      std::memcpy(&message, tail, sizeof message);
      delete message.block;
      delete message.responseBlock;
      RBCircularBufferConsume(ring, Message::size() + message.inlineBytes());
    }
  }
}

bool AGAudioControllerMessageExchange::performAsynchronousMessageExchangeWithBlock(Block block, Block responseBlock) {
  std::lock_guard lock(lock_);
  if (!ringsMapped_) {
    AGLog("AGEN: No message rings; message not sent");
    return false;
  }

  // Every writer holds the lock, so the room seen here can only grow.
  int32_t space = 0;
  void* head = RBCircularBufferHead(&realtimeThreadMessageBuffer_, &space);
  if (!head || space < Message::size()) {
    AGLog("AGEN: Message queue full; message not sent");
    return false;
  }

  Message message{};
  message.block = block ? new Block(std::move(block)) : nullptr;
  message.responseBlock = responseBlock ? new Block(std::move(responseBlock)) : nullptr;
  if (message.responseBlock) {
    pendingResponses_.fetch_add(1, std::memory_order_relaxed);
    if (host_.running() && pollThread_ && pollThread_->pollInterval() == kIdlePollInterval) {
      const double duration = host_.preferredBufferDuration();
      pollThread_->setPollInterval(duration > 0 ? duration : kDefaultBufferDuration);
    }
  }
  std::memcpy(head, &message, sizeof message);
  RBCircularBufferProduce(&realtimeThreadMessageBuffer_, Message::size());

  if (!host_.running()) serveStoppedController();
  return true;
}

void AGAudioControllerMessageExchange::serveStoppedController() {
  // Nothing reads the real-time ring while stopped: serve it here.
  if (plat::isMainThread()) {
    processPendingMessagesOnRealtimeThread();
    pollForMessageResponses();
  } else {
    postToMainThread(&AGAudioControllerMessageExchange::processPendingMessagesOnRealtimeThread);
    postToMainThread(&AGAudioControllerMessageExchange::pollForMessageResponses);
  }
}

void AGAudioControllerMessageExchange::postToMainThread(void (AGAudioControllerMessageExchange::*operation)()) {
  std::weak_ptr<AGAudioControllerMessageExchange*> alive = alive_;
  plat::RunLoop::main().post([alive, operation] {
    if (auto self = alive.lock()) ((**self).*operation)();
  });
}

bool AGAudioControllerMessageExchange::performSynchronousMessageExchangeWithBlock(Block block) {
  // Shared with the blocks: a response that arrives after a timeout still
  // has somewhere to write. The block claims the exchange before it runs and
  // a caller that gives up cancels it, so a block whose exchange answered
  // false never runs: it may refer to the caller's stack frame.
  enum Phase : int { kQueued, kRunning, kRan, kCancelled };
  struct State {
    std::atomic<int> phase{kQueued};
    std::atomic<bool> finished{false};
  };
  auto state = std::make_shared<State>();
  // acq_rel/acquire: what the block did is visible to this thread once it
  // sees kRan.
  Block run = [block = std::move(block), state] {
    int expected = kQueued;
    if (!state->phase.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    if (block) block();
    state->phase.store(kRan, std::memory_order_release);
  };
  // The main thread waits for its response, which it collects itself, so
  // that what the block held is released before the call returns. Another
  // thread waits for the block alone: responses and handlers run only on
  // the main thread, and the block's record goes back there to be freed.
  const bool onMainThread = plat::isMainThread();
  Block respond;
  if (onMainThread) respond = [state] { state->finished.store(true, std::memory_order_release); };
  if (!performAsynchronousMessageExchangeWithBlock(std::move(run), std::move(respond))) return false;
  auto done = [&] {
    return onMainThread ? state->finished.load(std::memory_order_acquire)
                        : state->phase.load(std::memory_order_acquire) == kRan;
  };

  const uint64_t deadline = plat::hostTime() + plat::secondsToHostTicks(kSynchronousTimeout);
  for (;;) {
    if (onMainThread) pollForMessageResponses();
    // Served is served, however late this thread looks.
    if (done()) break;
    if (plat::hostTime() > deadline) {
      AGLog("AGEN: Timed out while performing message exchange");
      std::lock_guard lock(lock_);
      processPendingMessagesOnRealtimeThread();
      if (onMainThread) {
        pollForMessageResponses();
      } else {
        requestPollOnMainThread();
      }
      break;
    }
    // The main thread keeps the replies moving, so that the audio thread
    // has room to answer.
    if (!onMainThread) requestPollOnMainThread();
    const double duration = host_.preferredBufferDuration();
    std::this_thread::sleep_for(std::chrono::duration<double>(duration > 0 ? duration : kDefaultBufferDuration));
  }
  int expected = kQueued;
  if (state->phase.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel)) {
    AGLog("AGEN: Message exchange did not run; nothing was handed over");
    return false;
  }
  // Claimed by the audio side: it is running now and finishes shortly.
  while (state->phase.load(std::memory_order_acquire) != kRan) std::this_thread::yield();
  return true;
}

void AGAudioControllerMessageExchange::pollForMessageResponses() {
  std::unique_lock lock(lock_);
  pollRequested_.store(false, std::memory_order_relaxed);
  if (!ringsMapped_) return;
  for (;;) {
    int32_t available = 0;
    const char* tail = static_cast<const char*>(RBCircularBufferTail(&mainThreadMessageBuffer_, &available));
    if (!tail) break;
    Message message;
    std::memcpy(&message, tail, sizeof message);

    // Copy out first so that the ring space is free before user code runs.
    const int32_t inlineBytes = message.inlineBytes();
    std::unique_ptr<char[]> userInfo;
    if (inlineBytes > 0) {
      userInfo.reset(new char[size_t(inlineBytes)]);
      std::memcpy(userInfo.get(), tail + sizeof message, size_t(inlineBytes));
    }
    RBCircularBufferConsume(&mainThreadMessageBuffer_, Message::size() + inlineBytes);

    if (!message.isReleaseOnly()) {
      const int32_t left = pendingResponses_.fetch_sub(1, std::memory_order_relaxed) - 1;
      if (pollThread_ && left == 0) pollThread_->setPollInterval(kIdlePollInterval);
    }

    lock.unlock();
    if (message.responseBlock) {
      (*message.responseBlock)();
      delete message.responseBlock;
    } else if (message.handler) {
      void* data = message.userInfoLength < 1    ? nullptr
                   : message.userInfoByReference ? message.userInfoByReference
                                                 : userInfo.get();
      message.handler(host_.audioController(), data, message.userInfoLength);
    }
    delete message.block;
    userInfo.reset();
    lock.lock();
  }
}

void AGAudioControllerMessageExchange::processPendingMessagesOnRealtimeThread() {
  if (!ringsMapped_) return;
  // acquire/release: whoever served the ring before (the audio thread, or a
  // caller serving it while stopped) left its tail and records visible.
  if (realtimeReaderBusy_.exchange(true, std::memory_order_acquire)) return;

  // Only what is queued now; records queued by the blocks wait for the next call.
  int32_t available = 0;
  char* tail = static_cast<char*>(RBCircularBufferTail(&realtimeThreadMessageBuffer_, &available));
  for (int32_t offset = 0; tail && offset + Message::size() <= available; offset += Message::size()) {
    char* record = tail + offset;
    Message message;
    std::memcpy(&message, record, sizeof message);
    if (message.returnsToMainThread()) {
      // The block runs only when its response can follow; otherwise it waits
      // for the main thread to make room.
      int32_t space = 0;
      if (!RBCircularBufferHead(&mainThreadMessageBuffer_, &space) || space < Message::size()) break;
    }
    if (message.block && !message.blockHasRun) {
      (*message.block)();
      message.blockHasRun = true;
    }
    if (message.returnsToMainThread() && !sendToMainThreadRing(message, nullptr, 0)) {
      // The block itself filled the main-thread ring: keep the record, marked
      // as run, for the next call.
      std::memcpy(record, &message, sizeof message);
      break;
    }
    RBCircularBufferConsume(&realtimeThreadMessageBuffer_, Message::size());
  }
  realtimeReaderBusy_.store(false, std::memory_order_release);
}

bool AGAudioControllerMessageExchange::sendAsynchronousMessageToMainThread(
    AGAudioControllerMainThreadMessageHandler handler, const void* userInfo, int32_t userInfoLength) {
  if (!ringsMapped_ || userInfoLength < 0 || (userInfoLength > 0 && !userInfo)) return false;
  Message message{};
  message.handler = handler;
  message.userInfoLength = userInfoLength;
  return sendToMainThreadRing(message, userInfo, userInfoLength);
}

bool AGAudioControllerMessageExchange::sendToMainThreadRing(const Message& message, const void* userInfo,
                                                            int32_t userInfoLength) {
  // One writer at a time; a writer that finds the ring taken gives up rather
  // than wait (only a caller serving a stalled exchange can collide with the
  // audio thread here).
  if (mainWriterBusy_.exchange(true, std::memory_order_acquire)) return false;
  const int64_t size = int64_t(Message::size()) + (userInfoLength > 0 ? userInfoLength : 0);
  int32_t space = 0;
  char* head = static_cast<char*>(RBCircularBufferHead(&mainThreadMessageBuffer_, &space));
  const bool fits = head && size <= space;
  if (fits) {
    std::memcpy(head, &message, sizeof message);
    if (userInfoLength > 0) std::memcpy(head + sizeof message, userInfo, size_t(userInfoLength));
    // Record and data become visible together.
    RBCircularBufferProduce(&mainThreadMessageBuffer_, int32_t(size));
  }
  mainWriterBusy_.store(false, std::memory_order_release);
  return fits;
}

void AGAudioControllerMessageExchange::startPollThread() {
  std::lock_guard lock(lock_);
  if (pollThread_) return;
  pollThread_ = std::make_unique<AGAudioControllerMessagePollThread>(*this);
  pollThread_->setPollInterval(kIdlePollInterval);
  pollThread_->start();  // thread creation publishes the fields set above
}

void AGAudioControllerMessageExchange::stopPollThread() {
  std::lock_guard lock(lock_);
  if (!pollThread_) return;
  pollThread_->cancel();
  pollThread_.reset();
}

double AGAudioControllerMessageExchange::pollInterval() const {
  std::lock_guard lock(lock_);
  return pollThread_ ? pollThread_->pollInterval() : 0;
}

bool AGAudioControllerMessageExchange::hasMessagesForMainThread() const {
  return mainThreadMessageBuffer_.fillCount.load(std::memory_order_acquire) > 0;
}

void AGAudioControllerMessageExchange::requestPollOnMainThread() {
  // One request in flight is enough: a slow main thread does not pile them up.
  if (pollRequested_.exchange(true, std::memory_order_relaxed)) return;
  postToMainThread(&AGAudioControllerMessageExchange::pollForMessageResponses);
}
