#include "LBOutputPort.h"

#include <memory>

bool LBOutputPortIsConnected(LBOutputPort* port) { return port && port->isConnected(); }

uint32_t LBOutputPortGetConnectedPortAttributes(LBOutputPort* port) {
  return port ? port->connectedPortAttributes() : 0;
}

double LBOutputPortGetAverageLatency(LBOutputPort* port) { return port ? port->averageLatency() : 0.0; }

bool LBOutputPortSendAudio(LBOutputPort* port, const AudioBufferList* audio, UInt32 frames,
                           const AudioTimeStamp* timeStamp, const void* metadata) {
  if (!port) return false;
  return port->sendAudio(audio, frames, timeStamp, metadata);
}

uint64_t LBOutputPort::addConnectionObserver(ConnectionObserver observer) {
  // One callback behind both halves, so that what it captures stays one.
  auto callback = std::make_shared<ConnectionObserver>(std::move(observer));
  return observers_.add([callback](const void*, const void*) { (*callback)(false); },
                        [callback](const void*, const void*) { (*callback)(true); });
}

void LBOutputPort::removeConnectionObserver(uint64_t token) { observers_.remove(token); }

void LBOutputPort::connectionsChange(bool prior) {
  // A snapshot: an observer may remove itself while told.
  const plat::ObserverList::Snapshot snapshot = observers_.snapshot();
  if (prior) {
    plat::ObserverList::notifyBefore(snapshot, nullptr, nullptr);
  } else {
    plat::ObserverList::notifyAfter(snapshot, nullptr, nullptr);
  }
}
