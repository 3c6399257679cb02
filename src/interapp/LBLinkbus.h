#pragma once
// Names the inter-app audio library shares with the programs that use it.

#include <cstdint>

// Posted on the default notification centre when the connection graph that
// includes this program changes.
inline constexpr const char* LBConnectionsChangedNotification = "LBConnectionsChangedNotification";

// Attribute bits of a connected port.
enum : uint32_t {
  // The destination plays the audio itself.
  LBPortAttributePlaysLiveAudio = 1u << 0,
};
