#include "LBOutputPort.h"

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
  const uint64_t token = nextToken_++;
  observers_.push_back({token, std::make_shared<ConnectionObserver>(std::move(observer))});
  return token;
}

void LBOutputPort::removeConnectionObserver(uint64_t token) {
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void LBOutputPort::connectionsChange(bool prior) {
  // A snapshot: an observer may remove itself while told.
  const std::vector<Observer> snapshot = observers_;
  for (const Observer& o : snapshot) (*o.callback)(prior);
}
