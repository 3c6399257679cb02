#pragma once
// Message passing between the main thread and the audio thread, owned by
// the audio controller.
//
// Two 8192-byte rings of one writer and one reader each: the real-time ring
// carries blocks that the audio thread runs at the end of an output render
// cycle (processPendingMessagesOnRealtimeThread); the main-thread ring
// carries their responses, and handler calls with copied data that the audio
// thread sends (sendAsynchronousMessageToMainThread), back to the main
// thread (pollForMessageResponses). While the controller is stopped nothing
// drains the real-time ring, so exchanges are served on the main thread at
// once and callers see the same behaviour either way.
//
// The audio-thread side allocates nothing, frees nothing, takes no lock and
// never waits. Blocks are copied on the sending thread and destroyed on the
// main thread; a block run on the audio thread must not allocate or lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_engine/AGAudioControllerMessageHost.h"
#include "audio_engine/RBCircularBuffer.h"
#include "audio_engine/internal/AGAudioControllerMessagePollThread.h"

class AGAudioControllerMessageExchange final : public AGAudioControllerMessagePollThread::Source {
 public:
  using Block = std::function<void()>;

  static constexpr int32_t kRingLength = 8192;
  static constexpr double kIdlePollInterval = 0.1;
  static constexpr double kDefaultBufferDuration = 0.01;
  static constexpr double kSynchronousTimeout = 1.0;

  explicit AGAudioControllerMessageExchange(AGAudioControllerMessageHost& host);
  // Stops the poll thread; blocks still queued are dropped without running.
  ~AGAudioControllerMessageExchange();
  AGAudioControllerMessageExchange(const AGAudioControllerMessageExchange&) = delete;
  AGAudioControllerMessageExchange& operator=(const AGAudioControllerMessageExchange&) = delete;

  // Any thread. Queues `block` for the audio thread; `responseBlock` runs on
  // the main thread afterwards. Either may be empty. False when the message
  // did not go: the real-time ring is full (the audio thread has not drained
  // it) or could not be mapped. A message is never written over another.
  bool performAsynchronousMessageExchangeWithBlock(Block block, Block responseBlock);
  // Any thread. Runs `block` on the audio thread and returns once it has run,
  // or after 1 s of host time, when the calling thread serves the real-time
  // ring itself (the main thread also collects the replies; another thread
  // leaves them to the main thread). True when the block has run; false
  // when it did not and never will (ring full or unmapped, or still waiting
  // after the time-out), so the caller keeps what it meant to hand over and
  // may free it. The main thread waits for its reply, another thread for
  // the block itself: replies and handlers only ever run on the main
  // thread, so nothing queued for it waits on another thread.
  bool performSynchronousMessageExchangeWithBlock(Block block);

  // Main thread: runs the queued responses and handler calls.
  void pollForMessageResponses();

  // Audio thread, once per render cycle (or any thread while the graph is
  // stopped): runs the blocks queued before the call.
  void processPendingMessagesOnRealtimeThread();
  // Audio thread: queues handler(controller, copy of userInfo, length) for
  // the main thread. False when the main-thread ring has no room: the message
  // is dropped whole, nothing queued is touched.
  bool sendAsynchronousMessageToMainThread(AGAudioControllerMainThreadMessageHandler handler, const void* userInfo,
                                           int32_t userInfoLength);

  // The poll thread lives from the controller's start to its stop.
  void startPollThread();
  void stopPollThread();
  bool hasPollThread() const { return pollThread_ != nullptr; }
  // The poll thread's interval; 0 when there is none.
  double pollInterval() const;
  int32_t pendingResponses() const { return pendingResponses_.load(std::memory_order_relaxed); }

  // For the poll thread: whether the main-thread ring holds anything, and a
  // request that the main thread collect it.
  bool hasMessagesForMainThread() const override;
  void requestPollOnMainThread() override;

  // The controller's re-entrant object lock, held by every writer of the
  // real-time ring and every reader of the main-thread ring.
  std::recursive_mutex& objectLock() { return lock_; }

 private:
  struct Message;

  bool sendToMainThreadRing(const Message& message, const void* userInfo, int32_t userInfoLength);
  void postToMainThread(void (AGAudioControllerMessageExchange::*operation)());
  void serveStoppedController();
  void dropQueuedMessages();

  AGAudioControllerMessageHost& host_;
  mutable std::recursive_mutex lock_;
  RBCircularBuffer realtimeThreadMessageBuffer_;
  RBCircularBuffer mainThreadMessageBuffer_;
  bool ringsMapped_ = false;
  // Relaxed: a count that only steers the poll interval; the messages it
  // counts travel through the rings.
  std::atomic<int32_t> pendingResponses_{0};
  // One reader of the real-time ring and one writer of the main-thread ring
  // at a time, even when a stalled exchange serves the rings from another
  // thread. Taken by try only: the audio thread never waits on them.
  std::atomic<bool> realtimeReaderBusy_{false};
  std::atomic<bool> mainWriterBusy_{false};
  std::atomic<bool> pollRequested_{false};
  std::unique_ptr<AGAudioControllerMessagePollThread> pollThread_;
  // Blocks posted to the main run loop check it, so they never outlive us.
  std::shared_ptr<AGAudioControllerMessageExchange*> alive_;
};
