#pragma once
// An input port: other programs send audio into this program's input
// through it. It is a port of this app's (published as such), and its
// audio interface is the one the audio engine declares for it.

#include "audio_engine/AGLinkbusInputPort.h"
#include "interapp/LBPort.h"

class LBInputPort : public LBPort, public AGLinkbusInputPort {
 public:
  LBInputPort() : LBPort(LBPortTypeInput) {}
};

// Audio thread. `audio` is required; a null port does nothing.
void LBInputPortReceiveLive(LBInputPort* port, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp);
// Audio thread. False for a null port.
bool LBInputPortIsConnected(LBInputPort* port);
