#pragma once
// Takes in the audio packets one source port sends to one receiving port
// of this app, and hands the audio to two kinds of reader:
//
// - the buffered path: whole packets in sequence order in a byte ring,
//   read with LBAudioReceiverReceive/Peek or announced to a delegate.
//   Packets after a gap wait in a stash while the missing ones are asked
//   for again (every 0.05 s while packets keep coming); when the stash is
//   about to overflow the gap is given up.
// - the live path: every new packet goes at once into a repairing buffer,
//   read with LBAudioReceiverReceiveLive/PeekLive.
//
// Each path runs only while it is read (at least every 2 s); a reader back
// after longer gets 0 frames once and fresh audio after. For a source on
// another device the receiver pings the source's port every second and
// relates the two host clocks from the pongs (audio waits for the first);
// it reports the one-way latency back.
//
// Packet and stash entry: u16 message length, u16 audio bytes delivered,
// the message as received.
//
// Threads: made, given its source and delegate, and destroyed on the main
// thread (the ping timer runs on its run loop). The Data Bus listener
// delivers messages, the only writer of the rings, the sequence state and
// the clock. The LBAudioReceiver… functions are the one reader's (the audio
// thread): no lock, no allocation. The crossing values are atomics.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"
#include "interapp/databus/DBLocalEndpoint.h"

class LBAudioReceiver;
class LBPeer;
class LBPort;
class LBRepairingBuffer;
class LBWeakRetainingProxy;
struct LBMetadataBlockList;

class LBAudioReceiverDelegate {
 public:
  virtual ~LBAudioReceiverDelegate() = default;
  // Listener thread, each time a packet enters the packet buffer: the
  // frames now buffered and the time of the first of them.
  virtual void unicastReceiver(LBAudioReceiver& receiver, UInt32 frames, const AudioTimeStamp& timestamp) = 0;
};

class LBAudioReceiver : public DBLocalEndpointDelegate {
 public:
  static constexpr int32_t kBufferLength = 88200;         // 0.5 s of wire audio
  static constexpr int32_t kStashLength = 529200;         // 3 s
  static constexpr int32_t kScratchMetadataLength = 8192;
  static constexpr int kClockRecords = 60;
  // Old packets in a row after which the sender counts as restarted.
  static constexpr int kOldPacketsBeforeResync = 200;
  // The live path follows a sender whose numbers jumped once only old
  // packets came for this long, at least this many of them.
  static constexpr double kOldRunBeforeLiveResync = 0.03;
  static constexpr int kOldPacketsBeforeLiveResync = 4;
  static constexpr double kRetransmissionInterval = 0.05;
  static constexpr double kReaderTimeout = 2.0;
  static constexpr double kSilenceTimeout = 0.5;
  static constexpr double kPingInterval = 1.0;
  // A remote source's audio that comes before its clock is known is a
  // sign that the ping went out before the sender was connected: it is
  // pinged again, at most this often.
  static constexpr double kEarlyPingInterval = 0.1;
  // The clock offset before the first pong of a remote source.
  static constexpr int64_t kUnknownOffset = INT64_MAX;

  // `endpoint` (not owned) must outlive the receiver; `portHash` is the
  // receiving port's identifier.
  LBAudioReceiver(DBLocalEndpoint* endpoint, uint32_t portHash);
  ~LBAudioReceiver() override;
  LBAudioReceiver(const LBAudioReceiver&) = delete;
  LBAudioReceiver& operator=(const LBAudioReceiver&) = delete;

  // Forgets all state and listens for the new source (none: stops
  // listening). A source on another device is pinged from now on.
  void setSource(std::shared_ptr<LBPort> source);
  const std::shared_ptr<LBPort>& source() const { return source_; }
  // Not owned; set while no message is being delivered.
  void setDelegate(LBAudioReceiverDelegate* delegate) { delegate_.store(delegate, std::memory_order_release); }
  LBAudioReceiverDelegate* delegate() const { return delegate_.load(std::memory_order_acquire); }
  LBRepairingBuffer& repairingBuffer() const { return *repairingBuffer_; }

  // Main thread.
  void ping();
  // Listener thread (or main, for tests).
  void requestRetransmission(uint16_t start, uint16_t end);
  // Whether the clock offset of the source is known (always for a source
  // on this device).
  bool hasClockOffset() const { return timeConversionOffset_.load(std::memory_order_acquire) != kUnknownOffset; }
  int64_t clockOffset() const { return timeConversionOffset_.load(std::memory_order_acquire); }

  // DBLocalEndpointDelegate: audio packets and pongs of the source's app.
  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override;

 private:
  friend void LBAudioReceiverReceive(LBAudioReceiver*, AudioBufferList*, UInt32*, AudioTimeStamp*,
                                     LBMetadataBlockList*);
  friend UInt32 LBAudioReceiverPeek(LBAudioReceiver*, AudioTimeStamp*);
  friend void LBAudioReceiverReceiveLive(LBAudioReceiver*, AudioBufferList*, UInt32*, AudioTimeStamp*);
  friend UInt32 LBAudioReceiverPeekLive(LBAudioReceiver*, AudioTimeStamp*);
  friend bool LBAudioReceiverIsReceiving(LBAudioReceiver*);
  friend bool LBAudioReceiverIsIdle(LBAudioReceiver*);
  friend uint64_t LBAudioReceiverGetLatency(LBAudioReceiver*);

  void receiveAudio(std::span<const uint8_t> message, uint64_t now);
  void receivePong(std::span<const uint8_t> message, uint64_t now);
  void replayStash(bool waitForRetransmissions, uint64_t now);
  void notifyDelegate();
  void clearPendingRequest() { repeatRequestTimeout_ = 0; }
  bool requestPending() const { return repeatRequestTimeout_ != 0; }
  // An entry's time stamp: its packet's, moved on by what was delivered.
  AudioTimeStamp entryTimestamp(const uint8_t* entry) const;
  bool liveReadRecently(uint64_t now) const;
  bool bufferReadRecently(uint64_t now) const;

  DBLocalEndpoint* const localEndpoint_;
  const uint32_t portHash_;
  std::shared_ptr<LBPort> source_;
  // The source's app and identifier, as the listener compares them.
  std::atomic<LBPeer*> sourcePeer_{nullptr};
  std::atomic<uint32_t> sourceHash_{0};
  std::atomic<bool> sourceIsRemote_{false};
  std::atomic<LBAudioReceiverDelegate*> delegate_{nullptr};

  RBCircularBuffer buffer_{};  // listener → reader
  RBCircularBuffer stash_{};   // listener only
  std::unique_ptr<uint8_t[]> scratchMetadataBuffer_;
  std::unique_ptr<LBRepairingBuffer> repairingBuffer_;
  std::unique_ptr<LBWeakRetainingProxy> pingTimer_;

  // Listener thread only.
  uint16_t sequence_ = 0;
  bool hasSequence_ = false;
  uint16_t liveBufferSequence_ = 0;
  bool hasLiveBufferSequence_ = false;
  // The run of old packets on the live path: how many (0: none) and when
  // it began.
  uint64_t liveOldRunStart_ = 0;
  int liveOldRunLength_ = 0;
  int32_t repeatRequestStartSequence_ = 0;
  int32_t repeatRequestEndSequence_ = 0;
  uint64_t repeatRequestTimeout_ = 0;
  uint16_t contiguousOldSequenceNumbers_ = 0;
  int64_t timeOffsetRecordBuffer_[kClockRecords] = {};
  int timeOffsetRecordBufferHead_ = 0;
  int64_t latencyRecordBuffer_[kClockRecords] = {};
  int latencyRecordBufferHead_ = 0;

  // Listener writes, reader reads; lone values.
  std::atomic<int64_t> timeConversionOffset_{0};
  std::atomic<uint64_t> latency_{0};
  std::atomic<uint64_t> lastAudioPacketTime_{0};
  // Main thread and listener write.
  std::atomic<uint64_t> lastPingTime_{0};
  // Reader writes, listener reads; lone values.
  std::atomic<uint64_t> lastLiveBufferAccess_{0};
  std::atomic<uint32_t> lastLiveBufferLength_{0};
  std::atomic<uint64_t> lastBufferAccess_{0};
};

// Reader (audio thread) functions; a null receiver gives 0 frames or no.
//
// Up to *ioLengthInFrames frames from the packet buffer into the list's
// first buffer (null: only consumed), its byte size set to what came;
// *ioLengthInFrames is left as given. The time stamp is the first frame's;
// metadata blocks of the packets read go into `metadata` (repeated on a
// later call that reads on in the same packet).
void LBAudioReceiverReceive(LBAudioReceiver* receiver, AudioBufferList* bufferList, UInt32* ioLengthInFrames,
                            AudioTimeStamp* outTimestamp, LBMetadataBlockList* metadata);
// Frames buffered and the first one's time stamp.
UInt32 LBAudioReceiverPeek(LBAudioReceiver* receiver, AudioTimeStamp* outTimestamp);
void LBAudioReceiverReceiveLive(LBAudioReceiver* receiver, AudioBufferList* bufferList, UInt32* ioLengthInFrames,
                                AudioTimeStamp* outTimestamp);
UInt32 LBAudioReceiverPeekLive(LBAudioReceiver* receiver, AudioTimeStamp* outTimestamp);
// An audio packet arrived less than 0.5 s ago.
bool LBAudioReceiverIsReceiving(LBAudioReceiver* receiver);
// Marks the live path read; no audio packet in the last 0.5 s.
bool LBAudioReceiverIsIdle(LBAudioReceiver* receiver);
void LBAudioReceiverSetLivePriming(LBAudioReceiver* receiver, bool priming);
// The averaged one-way latency from the source, host ticks.
uint64_t LBAudioReceiverGetLatency(LBAudioReceiver* receiver);
