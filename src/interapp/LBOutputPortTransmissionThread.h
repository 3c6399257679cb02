#pragma once
// The sending half of a connected output port.
//
// The audio thread builds finished audio packets in place in a one-
// producer, one-consumer ring (`enqueue`) and posts a semaphore; the
// thread (`zelvo.lbsend`, real-time scheduling when allowed) takes each
// packet, keeps a copy in the repeat ring (the last two seconds) and sends
// it to every destination, writing each destination's identifier into the
// packet as it goes. Retransmission requests (the Data Bus listener) resend
// stored packets from the repeat ring under its mutex.
//
// Threads: made, configured and destroyed on the main thread. `enqueue` is
// the audio thread's: no lock, no allocation, no log line but through
// LBRealTimeLog. `repeatPackets` and `averagePacketSize` are the
// listener's. The client format and its converter change only while the
// audio thread is not sending.

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"

class LBPeer;
class LBPort;
struct LBMetadataBlockList;
namespace plat {
class AudioConverter;
}

class LBOutputPortTransmissionThread {
 public:
  // Bytes of the packet queue (half a second of wire audio) and of the
  // repeat ring (two seconds).
  static constexpr int32_t kDataBufferLength = 88200;
  static constexpr int32_t kRepeatBufferLength = 352800;
  static constexpr int32_t kConverterBufferLength = 16384;
  // The out-of-space line comes at most this often.
  static constexpr double kOutOfSpaceReportInterval = 10.0;

  // A destination as the thread sees it: identifier and peer are taken
  // when the destinations are set, so the thread never reads a port's
  // changing fields.
  struct Destination {
    std::shared_ptr<LBPort> port;
    uint32_t identifier = 0;
    LBPeer* peer = nullptr;  // not owned; peers live as long as their controller
  };
  using Destinations = std::vector<Destination>;

  LBOutputPortTransmissionThread(uint32_t portHash, const AudioStreamBasicDescription& clientFormat);
  // Cancels and joins the thread.
  ~LBOutputPortTransmissionThread();
  LBOutputPortTransmissionThread(const LBOutputPortTransmissionThread&) = delete;
  LBOutputPortTransmissionThread& operator=(const LBOutputPortTransmissionThread&) = delete;

  // Main thread, while the audio thread does not send: builds the
  // converter to the wire format the format needs.
  void setClientFormat(const AudioStreamBasicDescription& format);
  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }

  void setDestinations(const std::vector<std::shared_ptr<LBPort>>& destinations);
  std::shared_ptr<const Destinations> destinations() const;
  uint32_t connectedPortAttributes() const { return connectedPortAttributes_.load(std::memory_order_relaxed); }
  void setConnectedPortAttributes(uint32_t attributes) {
    connectedPortAttributes_.store(attributes, std::memory_order_relaxed);
  }
  int32_t averagePacketSize() const { return averagePacketSize_.load(std::memory_order_relaxed); }
  uint32_t portHash() const { return portHash_; }

  // Before the first packet: the number it gets, as if the thread had
  // sent for a while (tests of the wrap).
  void setSequence(uint16_t sequence) { sequence_ = sequence; }

  void start();
  // Asks the thread to end and waits until it has; queued packets are dropped.
  void stop();

  // Audio thread: queues `frames` client frames (one chunk of at most 256
  // wire frames) as one packet stamped with `timeStamp`; false when the
  // queue has no room (the chunk is lost, sequence and sample time stay).
  bool enqueue(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp& timeStamp,
               const LBMetadataBlockList* metadata);

  // Listener thread: sends stored packets from `start` to `end` again, the
  // numbers compared as serial numbers so that a wrap between them is fine.
  void repeatPackets(uint16_t start, uint16_t end);

 private:
  static OSStatus supplyConverterInput(plat::AudioConverter& converter, UInt32& ioNumberPackets,
                                       AudioBufferList& ioData, void* userData);
  void run();
  void handleRecord(const uint8_t* record, int32_t available);
  void saveInRepeatBuffer(const uint8_t* record);
  // Sends one record (u32 length, then the message) to every destination.
  void transmit(uint8_t* record);
  UInt32 writeAudio(uint8_t* at, const AudioBufferList* audio, UInt32 frames, UInt32 wireFrames);

  const uint32_t portHash_;
  AudioStreamBasicDescription clientFormat_{};

  // Audio thread → transmission thread: records of u32 length L and L bytes.
  RBCircularBuffer dataBuffer_{};
  // Transmission thread writes, the listener walks under repeatMutex_.
  RBCircularBuffer repeatBuffer_{};
  std::mutex repeatMutex_;
  // Audio thread only: client buffer lists waiting for a rate converter.
  RBCircularBuffer converterBuffer_{};
  bool converterHasBuffer_ = false;
  std::unique_ptr<plat::AudioConverter> converter_;
  // The client format is not the wire format and no converter could be made.
  bool converterMissing_ = false;
  // Audio thread only.
  uint16_t sequence_ = 0;
  uint64_t sampleTime_ = 0;
  bool reportedOutOfSpace_ = false;
  uint64_t lastReportedOutOfBufferSpaceTime_ = 0;
  bool reportedMissingConverter_ = false;

  // Written by the transmission thread, read by the listener: a lone value.
  std::atomic<int32_t> averagePacketSize_{1024};
  std::atomic<uint32_t> connectedPortAttributes_{0};

  mutable std::mutex destinationsMutex_;
  std::shared_ptr<const Destinations> destinations_;

  // Posted by the audio thread (sem_post takes no lock) after each packet
  // and by stop(); the thread waits on it with a 0.5 s deadline.
  sem_t wake_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};
