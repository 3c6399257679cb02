#pragma once
// An output port: the program offers audio to other programs through it.
// It is a port of this app's (published as such); its audio interface, with
// its connection observers, is the one the audio engine declares for it.

#include <cstdint>

#include "audio_engine/AGLinkbusOutputPort.h"
#include "interapp/LBPort.h"

class LBOutputPort : public LBPort, public AGLinkbusOutputPort {
 public:
  LBOutputPort() : LBPort(LBPortTypeOutput) {}
};

// Audio thread. Each answers false, 0 or 0.0 for a null port.
bool LBOutputPortIsConnected(LBOutputPort* port);
uint32_t LBOutputPortGetConnectedPortAttributes(LBOutputPort* port);
double LBOutputPortGetAverageLatency(LBOutputPort* port);
bool LBOutputPortSendAudio(LBOutputPort* port, const AudioBufferList* audio, UInt32 frames,
                           const AudioTimeStamp* timeStamp, const void* metadata);
