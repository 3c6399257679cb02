#pragma once
// Names the inter-app audio library shares with the programs that use it.

#include <cstdint>

#include "audio_engine/AGLinkbusOutputPort.h"

// Posted on the default notification centre when the connection graph that
// includes this program changes; the audio engine listens for it.
inline constexpr const char* LBConnectionsChangedNotification = AGLinkbusConnectionsChangedNotification;

// Attribute bits of a connected port.
enum : uint32_t {
  // The destination plays the audio itself.
  LBPortAttributePlaysLiveAudio = AGLinkbusOutputPort::kPlaysLiveAudio,
};
