#include "interapp/LBOutputPort.h"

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
