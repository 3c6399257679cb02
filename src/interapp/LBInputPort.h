#pragma once
// An input port: other programs send audio into this program's input
// through it. The interface is the one the audio engine declares for it.

#include "audio_engine/AGLinkbusInputPort.h"

class LBInputPort : public AGLinkbusInputPort {};

// Audio thread. `audio` is required; a null port does nothing.
void LBInputPortReceiveLive(LBInputPort* port, AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp);
// Audio thread. False for a null port.
bool LBInputPortIsConnected(LBInputPort* port);
