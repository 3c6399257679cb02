#pragma once
// An output port: the program offers audio to other programs through it.
// It is a port of this app's (published as such); its audio interface, with
// its connection observers, is the one the audio engine declares for it.
//
// While it has destinations a transmission thread sends what the audio
// thread hands to LBOutputPortSendAudio: cut into packets of at most 256
// wire frames, stamped with sequence number, host time and sample time.
// The port also answers the receivers' pings with pongs of the size of its
// audio packets, resends packets they ask for again, and averages the
// latencies they report.
//
// Threads: made, connected and destroyed on the main thread; the plain
// functions below run on the audio thread (no lock, no allocation); the
// Data Bus listener delivers the receivers' messages.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_engine/AGLinkbusOutputPort.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBMessage.h"

class LBOutputPortTransmissionThread;
struct LBMetadataBlockList;

class LBOutputPort : public LBPort, public AGLinkbusOutputPort, public DBLocalEndpointDelegate {
 public:
  // Reports of receivers averaged for the port's latency.
  static constexpr int kLatencyRecords = 30;
  // A disconnected thread object outlives the pointer to it this long, so
  // that a render cycle still holding it finishes first.
  static constexpr double kThreadReleaseDelay = 2.0;

  // The port is the endpoint's delegate while it has destinations; the
  // endpoint (not owned) must outlive that, or be detached first.
  explicit LBOutputPort(DBLocalEndpoint* endpoint = nullptr);
  ~LBOutputPort() override;

  // AGLinkbusOutputPort (audio thread but for setClientFormat).
  bool isConnected() const override;
  uint32_t connectedPortAttributes() const override;
  double averageLatency() const override;
  bool sendAudio(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp* timeStamp,
                 const void* metadata) override;
  // Only while the audio thread is not sending.
  void setClientFormat(const AudioStreamBasicDescription& format) override;
  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }

  // Connects (a first destination starts a transmission thread) and
  // disconnects (none: the thread stops at once and its object goes 2 s
  // later). Main thread.
  void setDestinations(std::vector<std::shared_ptr<LBPort>> destinations);
  const std::vector<std::shared_ptr<LBPort>>& destinations() const { return destinations_; }
  void setConnectedPortAttributes(uint32_t attributes);
  // The only destination is the hub app's port on this device.
  bool isConnectedToHubSpeaker() const { return destinationIsDeviceLocalLinkbusSpeaker_.load(std::memory_order_relaxed); }
  // Disconnects and forgets the endpoint, which is about to go.
  void detachFromEndpoint();

  // The current thread (null while not connected); for tests.
  LBOutputPortTransmissionThread* transmissionThread() const {
    return transmissionThread_.load(std::memory_order_acquire);
  }

  // DBLocalEndpointDelegate: retransmission requests, pings and latency
  // reports of the destinations' apps.
  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override;

 private:
  void stopThread(bool delayRelease);
  void recordLatency(uint32_t nanoseconds);

  DBLocalEndpoint* localEndpoint_;
  AudioStreamBasicDescription clientFormat_;
  std::vector<std::shared_ptr<LBPort>> destinations_;
  // Published after it is set up (release), read by the audio thread
  // (acquire); cleared before the thread stops.
  std::atomic<LBOutputPortTransmissionThread*> transmissionThread_{nullptr};
  std::unique_ptr<LBOutputPortTransmissionThread> ownedThread_;
  std::atomic<uint32_t> connectedPortAttributes_{0};
  std::atomic<bool> destinationIsDeviceLocalLinkbusSpeaker_{false};
  // Written whole by the listener, read by the audio thread.
  std::atomic<double> averageLatency_{0.0};
  // Listener thread only.
  uint64_t latencyRecordBuffer_[kLatencyRecords] = {};
  int latencyRecordBufferHead_ = 0;
  uint8_t pongBuffer_[kSendBufferLength] = {};
};

// Audio thread. Each answers false, 0 or 0.0 for a null port.
bool LBOutputPortIsConnected(LBOutputPort* port);
bool LBOutputPortIsConnectedToHubSpeaker(LBOutputPort* port);
uint32_t LBOutputPortGetConnectedPortAttributes(LBOutputPort* port);
double LBOutputPortGetAverageLatency(LBOutputPort* port);
// Queues the audio (client format) for every destination: true when every
// chunk was queued, and when there is nothing to send to or no frame; false
// when a chunk found no room. The time stamp must carry a valid host time
// and every buffer enough bytes for the frames: a caller error stops the
// process otherwise.
bool LBOutputPortSendAudio(LBOutputPort* port, const AudioBufferList* audio, UInt32 frames,
                           const AudioTimeStamp* timeStamp, const LBMetadataBlockList* metadata);
