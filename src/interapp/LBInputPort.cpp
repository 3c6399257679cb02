#include "interapp/LBInputPort.h"

void LBInputPortReceiveLive(LBInputPort* port, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) {
  if (!port || !audio) return;
  port->receiveLive(audio, frames, timeStamp);
}

bool LBInputPortIsConnected(LBInputPort* port) { return port && port->isConnected(); }
