#pragma once
// An inter-app output port as the engine uses it: the program offers audio
// to other programs through it. The engine declares what it needs here; the
// inter-app library implements it (LBOutputPort), so the engine never
// depends on that library.
//
// isConnected, connectedPortAttributes, averageLatency and sendAudio run on
// the audio thread and must neither lock nor allocate in any implementation.

#include <cstdint>
#include <functional>

#include "audio/Types.h"
#include "foundation/ObserverList.h"

// Posted on the default notification centre when the connection graph that
// includes this program changes.
inline constexpr const char* AGLinkbusConnectionsChangedNotification = "LBConnectionsChangedNotification";

class AGLinkbusOutputPort {
 public:
  // Attribute bit of a connected destination: it plays the audio itself.
  static constexpr uint32_t kPlaysLiveAudio = 1u << 0;

  virtual ~AGLinkbusOutputPort() = default;

  // At least one destination is connected.
  virtual bool isConnected() const = 0;
  // OR of the attribute bits of the connected destinations.
  virtual uint32_t connectedPortAttributes() const = 0;
  // Average latency the destinations report, in seconds.
  virtual double averageLatency() const = 0;
  // Queues `frames` frames in the client format, stamped with `timeStamp`
  // (which must carry a valid host time); true when all of it was queued,
  // and when there is no destination to send to.
  virtual bool sendAudio(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp* timeStamp,
                         const void* metadata) = 0;

  // The format of the audio the program sends.
  virtual void setClientFormat(const AudioStreamBasicDescription& format) = 0;

  // Observers of the port's destinations and their attributes: told before
  // (prior) and after every change of either. Main thread.
  using ConnectionObserver = std::function<void(bool prior)>;
  uint64_t addConnectionObserver(ConnectionObserver observer);
  void removeConnectionObserver(uint64_t token);

 protected:
  // Implementations call this before (prior) and after each change of the
  // destinations or their attributes.
  void connectionsChange(bool prior);

 private:
  // Each observer is its before/after pair of one shared callback.
  plat::ObserverList observers_;
};
